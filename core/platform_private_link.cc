/*
 * Makes a symbolic link inside a fresh private folder and takes both down again. Create sizes its
 * strings before blocking signals, then makes the folder and the link and registers each for
 * removal on a signal before signals come back. Remove drops the link before the folder, since
 * rmdir only removes an empty folder.
 */
#include "core/platform_private_link.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "core/platform_signals.h"

PrivateLink::~PrivateLink() { Remove(); }

bool PrivateLink::Create(const std::string& parent, const std::string& name,
                         const std::string& target) {
  // Whatever allocates comes before the folder is made.
  const std::string folder_template = parent + "/tarvex-XXXXXX";
  std::vector<char> folder(folder_template.begin(), folder_template.end());
  folder.push_back('\0');
  std::string folder_path;
  folder_path.reserve(folder_template.size());
  std::string link;
  link.reserve(folder_template.size() + 1 + name.size());

  const SignalsBlocked blocked;
  // mkdtemp makes the folder 0700 and never takes one that exists.
  if (mkdtemp(folder.data()) == nullptr) return false;
  folder_path.assign(folder.data());
  const int folder_slot = RemoveFolderOnSignal(folder_path);
  link.assign(folder_path).append("/").append(name);
  if (symlink(target.c_str(), link.c_str()) != 0) {
    rmdir(folder_path.c_str());
    ForgetOnSignal(folder_slot);
    return false;
  }
  // The members are set only once both folder and link exist, so after a failed Create m_Folder
  // stays empty and Remove does nothing.
  m_Folder.swap(folder_path);
  m_FolderSlot = folder_slot;
  m_Link.swap(link);
  m_LinkSlot = RemoveOnSignal(m_Link);
  return true;
}

void PrivateLink::Remove() {
  if (m_Folder.empty()) return;
  const SignalsBlocked blocked;
  unlink(m_Link.c_str());
  ForgetOnSignal(m_LinkSlot);
  rmdir(m_Folder.c_str());
  ForgetOnSignal(m_FolderSlot);
  m_LinkSlot = -1;
  m_FolderSlot = -1;
  m_Link.clear();
  m_Folder.clear();
}
