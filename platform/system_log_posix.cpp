// POSIX (Linux): entries to the journal over its native datagram protocol, lines to /dev/log.
//
// Both logs are reached the same way: one datagram socket per log and process, made on first use
// and connected to the log's socket, its blocking sends bounded by a send time-out; an entry is
// one datagram. A full queue on the log's side holds a caller while the log shows progress (it
// reads, however slowly), as a blocking send would; a log that shows none for kStallMs (stopped
// or stuck) holds no caller longer than that: then the entry is dropped and the caller learns it
// from the result. libsystemd is not used: its sd_journal_sendv sends blocking without a bound,
// so a stopped journald would hold every logging thread until it read again. syslog(3) is not
// used either: it too blocks on a full /dev/log (and keeps its tag as process-wide state).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/system_log.h"

namespace platform {

namespace {

constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
constexpr char kSyslogSocket[] = "/dev/log";

// How long the log may take no entry at all before it is held to be stopped or stuck. A caller
// that finds the log's queue full waits for room in a blocking send, as libsystemd's senders do:
// the kernel wakes one waiting sender per datagram the log takes off its queue, so waiting
// callers take turns instead of all waking at once. It goes on waiting, in slices of kSliceMs,
// as long as the log shows progress (a send of any thread got through), and gives up only when
// there was none for kStallMs: from its own start or the last progress, whichever is later. So
// a log that reads, however slowly, holds callers to its own pace and loses nothing (on a loaded
// machine journald was seen to pause for up to 0.77 s while alive), and a stopped one holds a
// caller at most kStallMs and a slice. Once a caller has given up (Channel::behind), later
// callers do not wait while the log still shows no progress, except one per kProbeEveryMs that
// waits a slice for room: a stopped journald costs each later call one failed send (and one call
// a second up to a slice), and a journald that reads again is found at once.
constexpr std::int64_t kStallMs = kJournalStallMs;
constexpr int kSliceMs = 100;
constexpr std::int64_t kProbeEveryMs = 1000;

// One log's socket, shared by every thread of the process. The descriptor is made once
// (compare-and-swap: no lock, so a fork at any moment leaves nothing held) and never closed; a
// forked child inherits it and sends through it as the parent does (datagrams need no state of
// their own per process). The progress fields are hints shared by the threads (relaxed atomics):
// a child starts from the parent's, which at worst costs it one wait or one drop.
struct Channel {
  const char* path;
  std::atomic<int> fd{-1};
  // A caller waited kStallMs without progress; cleared by the next progress seen.
  std::atomic<bool> behind{false};
  // When the log last took an entry (CLOCK_MONOTONIC, ms), kept while a caller waits.
  std::atomic<std::int64_t> progressMs{0};
  // Callers waiting for room now: while there are any, every send that gets through says so.
  std::atomic<int> waiting{0};
  // When a caller may next look whether the stuck log reads again (CLOCK_MONOTONIC, ms).
  std::atomic<std::int64_t> nextProbeMs{0};
};

Channel& JournalChannel() {
  static Channel channel{kJournalSocket};
  return channel;
}

Channel& SyslogChannel() {
  static Channel channel{kSyslogSocket};
  return channel;
}

bool IsSocket(const char* path) noexcept {
  struct stat status;
  return ::stat(path, &status) == 0 && S_ISSOCK(status.st_mode);
}

// Connects `fd` to the log's socket (again, after the log restarted). Cheap and never waits.
void Connect(int fd, const char* path) noexcept {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path, std::strlen(path) + 1);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// The channel's descriptor, made on first use. `stale` is one found not to be a socket (a child
// that closed every descriptor and reused the number): it is replaced, and not closed (it is no
// longer ours).
int ChannelFd(Channel& channel, int stale = -1) noexcept {
  int fd = channel.fd.load(std::memory_order_acquire);
  if (fd >= 0 && fd != stale) return fd;
  // Blocking, but never for more than a slice per send; a first try per entry does not wait
  // (MSG_DONTWAIT).
  const int made = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (made < 0) return -1;
  const timeval slice{0, kSliceMs * 1000};
  ::setsockopt(made, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
  Connect(made, channel.path);
  if (channel.fd.compare_exchange_strong(fd, made, std::memory_order_acq_rel)) return made;
  ::close(made);  // another thread was first: use its socket
  return fd;
}

std::int64_t NowMonotonicMs() noexcept {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

enum class Sent { kDone, kTooLarge, kDropped };

// The log took an entry: callers wait for it again.
void MarkProgress(Channel& channel, std::int64_t nowMs) noexcept {
  channel.progressMs.store(nowMs, std::memory_order_relaxed);
  if (channel.behind.load(std::memory_order_relaxed)) {
    channel.behind.store(false, std::memory_order_relaxed);
  }
}

// Sends one datagram (`message`) on the channel: at once, or after waiting for room while the log
// shows progress, else dropped once it showed none for kStallMs (see kStallMs).
Sent SendDatagram(Channel& channel, msghdr& message) noexcept {
  int fd = ChannelFd(channel);
  if (fd < 0) return Sent::kDropped;
  bool reconnected = false;
  std::int64_t startMs = -1;
  Sent result = Sent::kDropped;
  for (;;) {
    // The first try does not wait; later ones wait a slice for room.
    const int wait = startMs < 0 ? MSG_DONTWAIT : 0;
    if (::sendmsg(fd, &message, MSG_NOSIGNAL | wait) >= 0) {
      // Only while someone waits (or after a stall) is it said: the quick path stays one system
      // call and a load.
      if (wait == 0 || channel.waiting.load(std::memory_order_relaxed) != 0 ||
          channel.behind.load(std::memory_order_relaxed)) {
        MarkProgress(channel, NowMonotonicMs());
      }
      result = Sent::kDone;
      break;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EMSGSIZE || error == ENOBUFS) {
      result = Sent::kTooLarge;
      break;
    }
    if ((error == ECONNREFUSED || error == ENOTCONN || error == ECONNRESET) && !reconnected) {
      // The log restarted (its socket is a new one) or was not there at first: once more.
      reconnected = true;
      Connect(fd, channel.path);
      continue;
    }
    if ((error == ENOTSOCK || error == EBADF) && !reconnected) {
      reconnected = true;
      fd = ChannelFd(channel, fd);
      if (fd < 0) break;
      continue;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) break;
    if (channel.behind.load(std::memory_order_relaxed)) {
      // Found stuck before: drop at once, except one caller per kProbeEveryMs, which looks for
      // room for a slice. Room (or any send getting through) ends the stall for all.
      const std::int64_t now = NowMonotonicMs();
      std::int64_t next = channel.nextProbeMs.load(std::memory_order_relaxed);
      if (now < next || !channel.nextProbeMs.compare_exchange_strong(
                            next, now + kProbeEveryMs, std::memory_order_relaxed)) {
        break;
      }
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, kSliceMs) <= 0 || (room.revents & POLLOUT) == 0) break;
      MarkProgress(channel, NowMonotonicMs());
      continue;
    }
    const std::int64_t now = NowMonotonicMs();
    if (startMs < 0) {
      startMs = now;
      channel.waiting.fetch_add(1, std::memory_order_relaxed);
    }
    const std::int64_t progress = channel.progressMs.load(std::memory_order_relaxed);
    if (now >= (progress > startMs ? progress : startMs) + kStallMs) {
      channel.behind.store(true, std::memory_order_relaxed);
      break;
    }
  }
  if (startMs >= 0) channel.waiting.fetch_sub(1, std::memory_order_relaxed);
  return result;
}

// An entry too large for one datagram: written to a sealed memfd that journald reads, the
// descriptor passed with an empty datagram. False when memfds are refused or the send is.
bool SendThroughMemfd(Channel& channel, const std::string& entry) noexcept {
  const int memfd = ::memfd_create("ivra-journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memfd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < entry.size();) {
    const ssize_t n = ::write(memfd, entry.data() + done, entry.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      written = false;
    }
  }
  written = written && ::fcntl(memfd, F_ADD_SEALS,
                               F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  bool sent = false;
  if (written) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &memfd, sizeof(int));
    sent = SendDatagram(channel, message) == Sent::kDone;
  }
  ::close(memfd);
  return sent;
}

// Appends one field in the journal's native form: "NAME=value\n", or, for a value holding a
// newline, "NAME\n", its length as 64-bit little-endian, the value and "\n".
void AppendField(std::string& entry, const SystemLogField& field) {
  entry.append(field.name);
  if (field.value.find('\n') == std::string_view::npos) {
    entry.push_back('=');
  } else {
    entry.push_back('\n');
    std::uint64_t length = field.value.size();
    for (int i = 0; i < 8; ++i, length >>= 8) entry.push_back(static_cast<char>(length & 0xff));
  }
  entry.append(field.value);
  entry.push_back('\n');
}

}  // namespace

SystemLog FindSystemLog() noexcept {
  if (IsSocket(kJournalSocket)) return SystemLog::kJournal;
  if (IsSocket(kSyslogSocket)) return SystemLog::kSyslog;
  return SystemLog::kNone;
}

bool SendToJournal(const SystemLogField* fields, std::size_t count) noexcept {
  if (fields == nullptr || count == 0) return false;
  // The entry of one thread is built in the same buffer from entry to entry.
  thread_local std::string entry;
  try {
    entry.clear();
    for (std::size_t i = 0; i < count; ++i) AppendField(entry, fields[i]);
  } catch (...) {
    return false;  // no memory for the entry: it is dropped
  }
  Channel& channel = JournalChannel();
  iovec piece{entry.data(), entry.size()};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  Sent sent = SendDatagram(channel, message);
  if (sent == Sent::kTooLarge) {
    sent = SendThroughMemfd(channel, entry) ? Sent::kDone : Sent::kDropped;
  }
  // A thread keeps its buffer between entries, but not one of a rare large message.
  if (entry.capacity() > (1u << 20)) std::string().swap(entry);
  return sent == Sent::kDone;
}

bool SendToSyslog(std::string_view identifier, int priority, std::string_view line) noexcept {
  if (priority < 0 || priority > 7) priority = 6;
  // "<PRI>Mmm dd HH:MM:SS identifier[pid]: line", facility user (1), the stamp in local time:
  // the form syslog(3) sends and every syslog daemon (and journald's /dev/log) reads.
  static constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = ::time(nullptr);
  struct tm local;
  if (::localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
  char head[64];
  const int headLength =
      std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", 8 + priority,
                    kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec);
  char pid[24];
  const int pidLength = std::snprintf(pid, sizeof pid, "[%d]: ", static_cast<int>(::getpid()));
  if (headLength <= 0 || pidLength <= 0) return false;
  iovec pieces[4] = {{head, static_cast<std::size_t>(headLength)},
                     {const_cast<char*>(identifier.data()), identifier.size()},
                     {pid, static_cast<std::size_t>(pidLength)},
                     {const_cast<char*>(line.data()), line.size()}};
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = 4;
  return SendDatagram(SyslogChannel(), message) == Sent::kDone;
}

std::string ProgramName() { return program_invocation_short_name; }

}  // namespace platform
