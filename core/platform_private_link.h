// A symbolic link that lives for a moment in a private folder of its own:
// a path of a chosen name that leads to another path, for code that looks
// at a file's name (the FITS library picks its unpacker by it), removed
// with its folder as soon as that code is done with it, and also when a
// signal ends the process.
#ifndef TARVEX_CORE_PLATFORM_PRIVATE_LINK_H_
#define TARVEX_CORE_PLATFORM_PRIVATE_LINK_H_

#include <string>

class PrivateLink {
 public:
  // Holds no link.
  PrivateLink() = default;
  PrivateLink(const PrivateLink&) = delete;
  PrivateLink& operator=(const PrivateLink&) = delete;
  // Remove().
  ~PrivateLink();

  // Makes a new folder `parent` + "/tarvex-XXXXXX" (six random letters or
  // digits; mode 0700, only this user may enter it) and in it a symbolic
  // link `name` that points at `target`. Each is registered for removal
  // should a signal end the process (RemoveFolderOnSignal, RemoveOnSignal)
  // with no signal on this thread between its creation and its
  // registration; when every slot is taken, it is made unregistered.
  // Returns false, leaving nothing behind, when the folder or the link
  // cannot be made. REQUIRES: no link held; `name` holds no '/'.
  bool Create(const std::string& parent, const std::string& name,
              const std::string& target);

  // The link's path, parent + "/tarvex-XXXXXX/" + name; "" when none is
  // held.
  const std::string& path() const { return m_Link; }

  // Removes the link, then its folder, and ends their registrations. Does
  // nothing when no link is held.
  void Remove();

 private:
  std::string m_Folder;
  std::string m_Link;
  int m_FolderSlot = -1;
  int m_LinkSlot = -1;
};

#endif  // TARVEX_CORE_PLATFORM_PRIVATE_LINK_H_
