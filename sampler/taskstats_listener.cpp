// SPDX-License-Identifier: MIT
#include "sampler/taskstats_listener.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

// Room for a few thousand records between two reads of the socket, should
// the thread be kept from running; a record takes about 2 KiB of it.
constexpr int receive_buffer_bytes = 8 << 20;
// How long an answer of the kernel, or the probe's record, may take.
constexpr int answer_ms = 1000;

// One datagram at a time: a record is well under a kilobyte.
constexpr std::size_t datagram_bytes = 64 * 1024;
// The thread empties the socket at most this often, so that a storm of
// exits costs a wake-up per batch, not per record; the buffer holds a
// batch many times over.
constexpr int batch_ms = 20;

int milliseconds_left(std::chrono::steady_clock::time_point due) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool send_all(int socket, const std::vector<unsigned char>& message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent =
        ::sendto(socket, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    return sent == static_cast<ssize_t>(message.size());
}

// One datagram, waiting until due; its size, 0 on a timeout, -1 with errno.
ssize_t receive_until(int socket, std::vector<unsigned char>& buffer, std::chrono::steady_clock::time_point due) {
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return got;
        pollfd ready{socket, POLLIN, 0};
        const int left = milliseconds_left(due);
        if (left == 0) return 0;
        if (::poll(&ready, 1, left) < 0 && errno != EINTR) return -1;
    }
}

uint64_t socket_drops(int socket, bool& known) {
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    known = ::getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 && length > SK_MEMINFO_DROPS * 4;
    return known ? memory[SK_MEMINFO_DROPS] : 0;
}

// Every datagram waiting in the socket, parsed into the queue. The caller
// holds the mutex.
void receive_waiting(TaskstatsListener& listener, std::vector<unsigned char>& buffer) {
    for (;;) {
        const ssize_t got = ::recv(listener.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            listener.received +=
                parse_exit_messages(buffer.data(), static_cast<std::size_t>(got), listener.family, listener.queue);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // The kernel says once that it dropped records, then goes on.
        if (got < 0 && errno == ENOBUFS) {
            ++listener.overruns;
            continue;
        }
        return;
    }
}

// The "0-15" of the possible CPUs, which registering takes as it is.
std::string possible_cpus(const std::string& sys_root) {
    const std::string path = sys_root + "/devices/system/cpu/possible";
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "re")) {
        char line[256];
        if (std::fgets(line, sizeof line, file)) text = line;
        std::fclose(file);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) return text;
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return "0-" + std::to_string(count > 1 ? count - 1 : 0);
}

uint16_t look_up_family(TaskstatsListener& listener, std::vector<unsigned char>& buffer) {
    if (!send_all(listener.socket, family_request(++listener.sequence))) return 0;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_ms);
    for (ssize_t got; (got = receive_until(listener.socket, buffer, due)) > 0;) {
        const std::size_t size = static_cast<std::size_t>(got);
        if (const uint16_t id = parse_family_id(buffer.data(), size)) return id;
        if (parse_acknowledgement(buffer.data(), size, listener.sequence) > 0) return 0;
    }
    return 0;
}

// The kernel's answer to registering: 0, or the errno it refused with.
int register_cpus(TaskstatsListener& listener, std::vector<unsigned char>& buffer) {
    const uint32_t sequence = ++listener.sequence;
    if (!send_all(listener.socket, cpumask_request(listener.family, sequence, listener.cpus, true))) return errno;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_ms);
    for (ssize_t got; (got = receive_until(listener.socket, buffer, due)) > 0;) {
        const std::size_t size = static_cast<std::size_t>(got);
        const int answer = parse_acknowledgement(buffer.data(), size, sequence);
        if (answer >= 0) return answer;
        listener.received += parse_exit_messages(buffer.data(), size, listener.family, listener.queue);
    }
    return ETIMEDOUT;
}

bool takes_probe(const ExitRecord& record, pid_t child) { return record.tid == child && record.tgid == child; }

// A child that ends at once; true when its record came within a second.
// The record is the probe's own and is not kept.
bool probe(TaskstatsListener& listener, std::vector<unsigned char>& buffer) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(0);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_ms);
    for (;;) {
        for (auto it = listener.queue.begin(); it != listener.queue.end(); ++it) {
            if (!takes_probe(*it, child)) continue;
            listener.queue.erase(it);
            return true;
        }
        const ssize_t got = receive_until(listener.socket, buffer, due);
        if (got <= 0) return false;
        listener.received +=
            parse_exit_messages(buffer.data(), static_cast<std::size_t>(got), listener.family, listener.queue);
    }
}

// Whether the wake pipe asks the thread to end within ms.
bool asked_to_end(const TaskstatsListener& listener, int ms) {
    pollfd wake{listener.wake[0], POLLIN, 0};
    const int ready = ::poll(&wake, 1, ms);
    return ready > 0 || (ready < 0 && errno != EINTR);
}

// The thread: waits for the socket or the wake pipe, and empties the
// socket into the queue each time it is readable, then lets the next
// records gather for a batch.
void read_records(TaskstatsListener* listener) {
    std::vector<unsigned char> buffer(datagram_bytes);
    for (;;) {
        pollfd ready[2] = {{listener->socket, POLLIN, 0}, {listener->wake[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready[1].revents != 0) return;
        {
            const std::lock_guard<std::mutex> lock(listener->mutex);
            receive_waiting(*listener, buffer);
        }
        if (asked_to_end(*listener, batch_ms)) return;
    }
}

void close_descriptors(TaskstatsListener& listener) {
    for (int* fd : {&listener.socket, &listener.wake[0], &listener.wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

ListenerState give_up(TaskstatsListener& listener, ListenerState why) {
    close_descriptors(listener);
    listener.queue.clear();
    listener.state = ListenerState::off;
    return why;
}

// The socket, bound, with its family found and a buffer as large as it may
// be; false when this kernel has no TASKSTATS family.
bool open_socket(TaskstatsListener& listener, std::vector<unsigned char>& buffer) {
    listener.socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (listener.socket < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(listener.socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
    listener.family = look_up_family(listener, buffer);
    if (listener.family == 0) return false;
    const int bytes = receive_buffer_bytes;
    // Past net.core.rmem_max only with CAP_NET_ADMIN, which registering
    // needs anyway.
    if (::setsockopt(listener.socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(listener.socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return ::pipe2(listener.wake, O_CLOEXEC) == 0;
}

}  // namespace

TaskstatsListener::~TaskstatsListener() { listener_close(*this); }

ListenerState listener_open(TaskstatsListener& listener, const std::string& sys_root) {
    listener_close(listener);
    std::vector<unsigned char> buffer(datagram_bytes);
    if (!open_socket(listener, buffer)) return give_up(listener, ListenerState::missing);
    listener.cpus = possible_cpus(sys_root);
    const int refused = register_cpus(listener, buffer);
    if (refused == EPERM || refused == EACCES || refused == EINVAL) return give_up(listener, ListenerState::refused);
    if (refused != 0) return give_up(listener, ListenerState::missing);
    if (!probe(listener, buffer)) {
        send_all(listener.socket, cpumask_request(listener.family, ++listener.sequence, listener.cpus, false));
        return give_up(listener, ListenerState::silent);
    }
    bool known = false;
    listener.drops_taken = socket_drops(listener.socket, known);
    listener.overruns = 0;
    listener.state = ListenerState::on;
    return ListenerState::on;
}

void listener_start(TaskstatsListener& listener) {
    if (listener.state != ListenerState::on || listener.reader.joinable()) return;
    listener.reader = std::thread(read_records, &listener);
}

void listener_take(TaskstatsListener& listener, std::vector<ExitRecord>& out, uint64_t& lost) {
    lost = 0;
    if (listener.state != ListenerState::on) return;
    thread_local std::vector<unsigned char> buffer(datagram_bytes);
    const std::lock_guard<std::mutex> lock(listener.mutex);
    receive_waiting(listener, buffer);
    out.insert(out.end(), std::make_move_iterator(listener.queue.begin()),
               std::make_move_iterator(listener.queue.end()));
    listener.queue.clear();
    bool known = false;
    const uint64_t drops = socket_drops(listener.socket, known);
    if (known) {
        lost = drops >= listener.drops_taken ? drops - listener.drops_taken : 0;
        listener.drops_taken = drops;
    } else {
        lost = listener.overruns;
    }
    listener.overruns = 0;
}

double listener_cpu_seconds(TaskstatsListener& listener) {
    if (listener.state != ListenerState::on || !listener.reader.joinable()) return 0;
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(listener.reader.native_handle(), &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

void listener_close(TaskstatsListener& listener) {
    if (listener.state == ListenerState::on)
        send_all(listener.socket, cpumask_request(listener.family, ++listener.sequence, listener.cpus, false));
    if (listener.reader.joinable()) {
        const char byte = 0;
        while (::write(listener.wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
        listener.reader.join();
    }
    close_descriptors(listener);
    listener.queue.clear();
    listener.state = ListenerState::off;
}
