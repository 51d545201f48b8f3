// A time bound for tests that hand a FIFO to code that must never wait on
// it: a test whose code blocks in an open of the FIFO fails instead of
// hanging.
#ifndef TARVEX_TESTS_FIFO_WATCHDOG_H_
#define TARVEX_TESTS_FIFO_WATCHDOG_H_

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Watches `fifo` from its construction to Finish(). If that takes longer
// than `bound`, it opens the FIFO for writing, which only succeeds while a
// reader waits in its open, and so releases that reader. Finish() tells
// whether a reader had to be released.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string fifo,
                        std::chrono::seconds bound = std::chrono::seconds(10))
      : m_Fifo(std::move(fifo)), m_Thread([this, bound] { Watch(bound); }) {}
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;
  ~FifoWatchdog() { Finish(); }

  // Ends the watch. Returns true when a reader was found waiting.
  bool Finish() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Finished = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
    return m_Released;
  }

 private:
  void Watch(std::chrono::seconds bound) {
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      if (m_Wake.wait_for(lock, bound, [this] { return m_Finished; })) return;
    }
    // Keep trying: the reader may reach its open only later.
    while (true) {
      const int fd = open(m_Fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        m_Released = true;
        close(fd);
      }
      std::unique_lock<std::mutex> lock(m_Mutex);
      if (m_Wake.wait_for(lock, std::chrono::milliseconds(100),
                          [this] { return m_Finished; })) {
        return;
      }
    }
  }

  std::string m_Fifo;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_Finished = false;
  bool m_Released = false;  // written by the watch thread before it ends
  std::thread m_Thread;
};

#endif  // TARVEX_TESTS_FIFO_WATCHDOG_H_
