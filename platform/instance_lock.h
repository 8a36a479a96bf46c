#pragma once
// The named lock of the single-instance start: an advisory lock on a file named after the
// instance in the user's private runtime directory; the window lock, which a running main
// window holds for its whole life (the kernel lets it go when the process ends, however it
// ends); and the path of the local socket on which that window takes requests of later starts.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Longest socket path the system takes (sun_path without its terminating zero).
inline constexpr std::size_t kMaxSocketPath = 107;

// File-name stem of an instance: the name itself when it is a safe path component of plain
// characters and the socket path stays short enough, else "inst-" and a hash of the name.
std::string instance_stem(std::string_view instanceName, const std::filesystem::path& dir);

// The lock file and the socket of an instance in the private runtime directory (mode 0700).
// Throw FileException when that directory cannot be made safe.
std::filesystem::path instance_lock_path(std::string_view instanceName);
std::filesystem::path instance_socket_path(std::string_view instanceName);
std::filesystem::path instance_window_lock_path(std::string_view instanceName);

// True when the process at the other end of a connected local socket runs as this user.
bool socket_peer_is_same_user(int fd);

// The named lock (or the window lock): held from acquire until release or destruction.
class InstanceLock {
public:
    enum class Kind {
        start,  // serialises starts between their check and their window
        window, // held by the running main window: a live window, whatever it is busy with
    };
    explicit InstanceLock(std::string_view instanceName, Kind kind = Kind::start);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Waits until no other process holds the lock, then holds it; false when the lock file
    // cannot be opened (the error is in errorText()).
    bool acquire();
    // Takes the lock only when it is free at once; false with heldByOther() when another
    // holder has it, false with an errorText() when the lock file cannot be used.
    bool try_acquire();
    bool heldByOther() const { return m_heldByOther; }
    void release();
    bool held() const { return m_fd >= 0; }
    const std::string& errorText() const { return m_error; }

private:
    bool lock(bool wait);
    std::string m_name;
    Kind m_kind;
    int m_fd = -1;
    bool m_heldByOther = false;
    std::string m_error;
};

// What became of a text handed to the running main window of an instance.
enum class ForwardResult {
    forwarded, // the running window took it and has handled it
    no_window, // no main window of the instance lives: the caller opens its own
    failed,    // a window lives but could not be reached, or the lock files cannot be used
};

// Hands the text plus its terminating zero to the running window's socket and waits until the
// window has handled it; false when the window cannot be reached or did not confirm.
bool hand_text_to_window(std::string_view instanceName, std::string_view text);

// The decision of a later start, made without any window: under the named lock (waiting while
// another start is between its check and its window), when a main window of the instance lives,
// hands it the text plus its terminating zero and waits until the window has handled it,
// message boxes included. An empty text only brings the window to the front.
ForwardResult forward_to_running_window(std::string_view instanceName, std::string_view text);

} // namespace platform
