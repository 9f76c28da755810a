/*
 * Makes the first launch the running instance and passes later launches on to it. acquire creates
 * a named mutex: if the name was new, the object starts listening on the pipe; otherwise hand_over
 * sends the encoded folder and arguments and waits for one byte of answer. On the running side,
 * serve_one detaches each connection from the object, opens the next pipe, and lets a detached
 * thread decode the message and call on_launch. Both ends compare process users before any message
 * byte is sent or read, and each pipe read or write has a deadline.
 */
#include "platform/win32/single_instance.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace brivane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Largest body read_message accepts, not counting the four length bytes. It is checked before the
// buffer is sized, so a false length allocates nothing.
constexpr std::uint32_t max_message = 64 * 1024;
// One budget for the whole of acquire: retries, connecting, writing and waiting for the answer
// share it.
constexpr auto wait_bound = std::chrono::milliseconds(3000);
// A running instance gives a later launch this long to hand its message over.
constexpr auto read_bound = std::chrono::milliseconds(1000);
// Launches read at the same time; more are turned away.
constexpr int max_readers = 4;
// Atomic because serve_one counts up while the detached reader threads count down.
std::atomic<int> readers{0};

// The TOKEN_USER of a process.
std::vector<BYTE> token_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    win32::Handle token(raw);
    DWORD size = 0;
    // This first call is expected to fail; it is made for the size it reports.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    return buffer;
}

// The SID lies inside the user buffer, so the pointer is good only while that vector lives and is
// not resized. An empty vector must be ruled out first.
PSID sid_of(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

// Anything that cannot be read, such as a process that has already ended, counts as a different
// user.
bool same_user(DWORD pid) {
    win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    auto theirs = token_user(process.get());
    auto mine = token_user(GetCurrentProcess());
    return !theirs.empty() && !mine.empty() && EqualSid(sid_of(theirs), sid_of(mine));
}

Result<std::wstring> user_sid() {
    auto user = token_user(GetCurrentProcess());
    LPWSTR sid = nullptr;
    if (user.empty() || !ConvertSidToStringSidW(sid_of(user), &sid)) return error("cannot read this process's user");
    std::wstring text(sid);
    LocalFree(sid);
    return text;
}

DWORD ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative rest cast to DWORD would become a wait of weeks: -5 would turn into 4294967291.
    // Zero makes the wait a mere poll.
    return left > 0 ? DWORD(left) : 0;
}

// Reads or writes exactly size bytes on an overlapped handle, given up at
// the deadline.
bool transfer(HANDLE h, bool write, char* data, DWORD size, Clock::time_point deadline) {
    win32::Handle done_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done_event) return false;
    // A pipe in byte mode may move fewer bytes than asked, so the loop goes on from done. With
    // size 0 it succeeds without touching the handle.
    for (DWORD done = 0; done < size;) {
        OVERLAPPED ov{};
        ov.hEvent = done_event.get();
        const BOOL started =
            write ? WriteFile(h, data + done, size - done, nullptr, &ov) : ReadFile(h, data + done, size - done, nullptr, &ov);
        if (!started && GetLastError() != ERROR_IO_PENDING) return false;
        DWORD n = 0;
        if (WaitForSingleObject(done_event.get(), ms_until(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(h, &ov);
            // The cancelled operation may still write to ov and data, which belong to callers'
            // stacks or buffers. Waiting here for its end keeps them alive long enough.
            GetOverlappedResult(h, &ov, &n, TRUE);
            return false;
        }
        if (!GetOverlappedResult(h, &ov, &n, FALSE) || n == 0) return false;
        done += n;
    }
    return true;
}

// The working folder and the arguments, each ending in NUL, after their
// length in four bytes, least significant first.
std::string encode(const std::string& cwd, const std::vector<std::string>& args) {
    std::string body = cwd;
    body.push_back('\0');
    for (const auto& a : args) {
        body += a;
        body.push_back('\0');
    }
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((body.size() >> (8 * i)) & 0xFF);
    return out + body;
}

bool read_message(HANDLE pipe, std::string& body) {
    const auto deadline = Clock::now() + read_bound;
    char head[4];
    if (!transfer(pipe, false, head, 4, deadline)) return false;
    std::uint32_t size = 0;
    // The cast to unsigned char matters: a signed byte such as 0xC8 would be sign-extended and set
    // all the higher bits.
    for (int i = 0; i < 4; ++i) size |= std::uint32_t(static_cast<unsigned char>(head[i])) << (8 * i);
    if (size > max_message) return false;
    body.assign(size, '\0');
    return transfer(pipe, false, body.data(), size, deadline);
}

// Reverses the body of encode: the first part is the folder, the rest are arguments. Two NULs in a
// row give an empty argument, which is kept; bytes after the last NUL are dropped.
std::vector<std::string> split_nul(const std::string& msg) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < msg.size(); ++i)
        if (msg[i] == '\0') {
            parts.emplace_back(msg.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// acquire retries on NoInstance, ends this launch on Done and fails on Foreign.
enum class HandOver { NoInstance, Done, Foreign };

// Gives the message to the instance listening on the pipe, if there is one.
HandOver hand_over(const std::wstring& pipe_name, std::string message, Clock::time_point deadline) {
    win32::Handle pipe;
    for (;;) {
        // Identification only: the instance may learn who we are, not act as us.
        pipe = win32::Handle(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                         nullptr));
        if (pipe) break;
        // Busy means the pipe exists but each of its instances is taken, as can happen before
        // serve_one has opened the next. Other errors go back to acquire, which checks the mutex
        // again.
        if (GetLastError() != ERROR_PIPE_BUSY || ms_until(deadline) == 0) return HandOver::NoInstance;
        // A timeout of 0 would select the pipe's default wait, hence at least 1. The result is not
        // needed, since the next CreateFileW decides.
        WaitNamedPipeW(pipe_name.c_str(), std::max<DWORD>(1, ms_until(deadline)));
    }
    ULONG server = 0;
    // Must come before the write, so that the arguments never reach another user's process.
    if (!GetNamedPipeServerProcessId(pipe.get(), &server) || !same_user(server)) return HandOver::Foreign;
    if (transfer(pipe.get(), true, message.data(), DWORD(message.size()), deadline)) {
        // Waiting for the answer also keeps this process alive while serve_one opens it by its id
        // to compare users.
        char ack;
        (void)transfer(pipe.get(), false, &ack, 1, deadline);
    }
    return HandOver::Done;
}

}  // namespace

// For the identifier "demo" in session 2 the name ends in demo.instance, the user's SID and 2,
// joined by dots. Both sides must build it the same way to meet.
Result<std::wstring> SingleInstance::pipe_name(const std::string& identifier) {
    auto sid = user_sid();
    if (!sid) return sid;
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return error("cannot read this process's session");
    // Pipes are seen by every session; the session's own number keeps each apart.
    return L"\\\\.\\pipe\\" + win32::wide(identifier) + L".instance." + *sid + L"." + std::to_wstring(session);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd) {
    auto pipe = pipe_name(identifier);
    if (!pipe) return std::move(pipe).take_error();
    auto sid = user_sid();
    if (!sid) return std::move(sid).take_error();
    const std::wstring& sid_text = *sid;

    // The mutex and the pipe are this user's alone.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A protected access list with a single entry: full access for this SID, nothing inherited.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid_text + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return error("cannot describe the instance's access");
    // Frees the descriptor on every return. The attributes hold only the raw pointer, so this
    // owner must outlive their use.
    std::shared_ptr<void> security(descriptor, LocalFree);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The mutex lives in this session's own namespace.
    const std::wstring mutex_name = L"Local\\" + win32::wide(identifier) + L".instance." + sid_text;

    const std::string message = encode(cwd, args);
    const auto deadline = Clock::now() + wait_bound;
    for (;;) {
        // Only the mutex's existence counts; nobody locks it. The handle is closed at the end of
        // each round, otherwise this launch would itself keep the name alive after the running
        // instance ended.
        win32::Handle mutex(CreateMutexW(&attributes, FALSE, mutex_name.c_str()));
        if (!mutex) return error("cannot create the instance mutex");
        // CreateMutexW succeeds for an existing name too; only the last error tells the cases
        // apart, so no other call may come between.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            std::unique_ptr<SingleInstance> self(new SingleInstance());
            self->mutex_ = std::move(mutex);
            self->pipe_name_ = std::move(*pipe);
            self->security_ = std::move(security);
            self->event_ = win32::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!self->event_) return error("cannot create an event");
            // listen reads the name, the descriptor and the event from the object, so all three
            // are set before it.
            if (auto ok = self->listen(true); !ok) return std::move(ok).take_error();
            return self;
        }
        // The running instance may not listen yet, or may be ending: asked
        // again until the bound, when the mutex may have gone with it.
        switch (hand_over(*pipe, message, deadline)) {
            case HandOver::Done: return std::unique_ptr<SingleInstance>();
            case HandOver::Foreign: return error("the instance pipe belongs to another user");
            case HandOver::NoInstance: break;
        }
        if (ms_until(deadline) == 0) return error("the running instance does not answer");
        Sleep(20);
    }
}

Result<void> SingleInstance::listen(bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security_.get(), FALSE};
    // The first instance of the pipe must be ours, or someone else holds the name.
    const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    pipe_ = win32::Handle(CreateNamedPipeW(pipe_name_.c_str(), open_mode,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes));
    if (!pipe_) return error("cannot listen on the instance pipe");
    // The kernel uses pending_ until the connect completes, so listen may run only when no earlier
    // connect is outstanding.
    pending_ = OVERLAPPED{};
    pending_.hEvent = event_.get();
    // Reset before connecting; afterwards it could wipe out the signal of a launch that has just
    // arrived.
    ResetEvent(event_.get());
    if (ConnectNamedPipe(pipe_.get(), &pending_)) return {};
    switch (GetLastError()) {
        case ERROR_IO_PENDING: return {};
        // The launch connected between the creation of the pipe and this call. No completion will
        // follow, so the event is set by hand.
        case ERROR_PIPE_CONNECTED: SetEvent(event_.get()); return {};
        default: pipe_.reset(); return error("cannot listen on the instance pipe");
    }
}

SingleInstance::~SingleInstance() {
    if (pipe_) {
        DWORD n = 0;
        // The pending connect writes to pending_ and signals event_, so it must have ended before
        // the members go. Reader threads are not waited for: they use no member, but whatever
        // on_launch refers to must outlive them.
        CancelIoEx(pipe_.get(), &pending_);
        GetOverlappedResult(pipe_.get(), &pending_, &n, TRUE);
    }
}

void SingleInstance::serve_one(SecondLaunch on_launch) {
    // An earlier listen failed and left no pipe; this call only tries again.
    if (!pipe_) {
        (void)listen(false);
        return;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_.get(), &pending_, &n, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE) return;
    // Connected (or the launch left already): the next one gets a pipe of its own.
    win32::Handle conn = std::move(pipe_);
    (void)listen(false);
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(conn.get(), &client) || !same_user(client)) return;
    // fetch_add gives the count before this launch: 3 lets it in as the fourth, 4 turns it away.
    // Returning closes conn, which ends the other side's wait.
    if (readers.fetch_add(1) >= max_readers) {
        readers.fetch_sub(1);
        return;
    }
    std::thread([conn = std::move(conn), on_launch = std::move(on_launch)]() mutable {
        std::string msg;
        if (read_message(conn.get(), msg)) {
            auto parts = split_nul(msg);
            if (!parts.empty()) {
                std::string cwd = std::move(parts.front());
                parts.erase(parts.begin());
                // Runs before the answer is sent, so a slow callback uses up the time the launch
                // is still willing to wait.
                on_launch(std::move(parts), std::move(cwd));
                char ack = 'k';
                (void)transfer(conn.get(), true, &ack, 1, Clock::now() + read_bound);
            }
        }
        readers.fetch_sub(1);
    }).detach();
}

}  // namespace brivane::platform
