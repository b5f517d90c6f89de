/*
 * Defines malloc and its relatives, C++ new and delete, pthread lock calls and blocking or I/O
 * calls for the whole program. Each wrapper adds to a global counter only when the calling
 * thread's guarded flag is set, then forwards to glibc's __libc_ entry points or to the next
 * definition found through dlsym. A guard sets that flag for its thread while it lives; counts and
 * resetCounts read and zero totals shared by every guarded thread.
 */
#include "AudioThreadGuard.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
// Per thread, so calls from threads with no guard alive still pass through every wrapper but are
// not counted.
thread_local bool guarded = false;
// Totals summed over all guarded threads; relaxed adds are enough because only the totals are
// read, not their order against other memory.
std::atomic<std::int64_t> allocations{ 0 }, locks{ 0 }, systemCalls{ 0 };

void note (std::atomic<std::int64_t>& counter)
{
    if (guarded)
        counter.fetch_add (1, std::memory_order_relaxed);
}

// RTLD_NEXT gives the definition after this program's in lookup order, the library's, instead of
// the wrapper itself, which would recurse.
template <typename Fn>
Fn real (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

// Guards do not nest on one thread: the first to be destroyed clears the flag for any still alive.
AudioThreadGuard::AudioThreadGuard() { guarded = true; }
AudioThreadGuard::~AudioThreadGuard() { guarded = false; }

// Three separate loads, so a count from another guarded thread can land between them.
AudioThreadGuard::Counts AudioThreadGuard::counts() { return { allocations.load(), locks.load(), systemCalls.load() }; }

void AudioThreadGuard::resetCounts()
{
    allocations = 0;
    locks = 0;
    systemCalls = 0;
}

//==============================================================================
// Heap: glibc's own entry points, so no dlsym is needed (dlsym itself allocates).
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);
    void* __libc_memalign (size_t, size_t);

    void* malloc (size_t n)
    {
        // Counted before forwarding, so failed requests count too; realloc counts once whether it
        // grows, shrinks or moves.
        note (allocations);
        return __libc_malloc (n);
    }

    void* calloc (size_t n, size_t size)
    {
        note (allocations);
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t n)
    {
        note (allocations);
        return __libc_realloc (p, n);
    }

    void free (void* p)
    {
        // free(nullptr) does nothing and is not counted, so deleting null pointers adds no
        // allocations.
        if (p != nullptr)
            note (allocations);
        __libc_free (p);
    }

    int posix_memalign (void** out, size_t alignment, size_t n)
    {
        note (allocations);
        *out = __libc_memalign (alignment, n);
        // __libc_memalign takes the alignment first; a null result is reported as ENOMEM with *out
        // left null.
        return *out != nullptr ? 0 : ENOMEM;
    }

    void* aligned_alloc (size_t alignment, size_t n)
    {
        note (allocations);
        return __libc_memalign (alignment, n);
    }
}

// Zero-byte requests become one byte so each new returns a distinct pointer; every C++ allocation
// and release goes through the counting malloc and free above.
void* operator new (size_t n) { return malloc (n == 0 ? 1 : n); }
void* operator new[] (size_t n) { return malloc (n == 0 ? 1 : n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { return malloc (n == 0 ? 1 : n); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { return malloc (n == 0 ? 1 : n); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }

//==============================================================================
// Locks and blocking or I/O system calls, forwarded to the next definition.
#define QUORVANE_FORWARD(counter, ret, name, params, args)                                                             \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        static const auto next = real<ret (*) params> (#name);                                                         \
        note (counter);                                                                                                \
        return next args;                                                                                              \
    }

// Each use defines an extern "C" function of that name; its static is looked up once, on the first
// call, and every call is counted before forwarding. No unlock or post is wrapped, so locks counts
// acquisitions and waits only.
QUORVANE_FORWARD (locks, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
QUORVANE_FORWARD (locks, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
QUORVANE_FORWARD (locks, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
QUORVANE_FORWARD (locks, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
QUORVANE_FORWARD (locks, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
QUORVANE_FORWARD (
    locks, int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const timespec* t), (c, m, t))
QUORVANE_FORWARD (locks, int, sem_wait, (sem_t * s), (s))
QUORVANE_FORWARD (systemCalls, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
QUORVANE_FORWARD (systemCalls, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
QUORVANE_FORWARD (systemCalls, ssize_t, send, (int fd, const void* b, size_t n, int f), (fd, b, n, f))
QUORVANE_FORWARD (systemCalls, ssize_t, recv, (int fd, void* b, size_t n, int f), (fd, b, n, f))
QUORVANE_FORWARD (systemCalls,
                  ssize_t,
                  sendto,
                  (int fd, const void* b, size_t n, int f, const sockaddr* a, socklen_t l),
                  (fd, b, n, f, a, l))
QUORVANE_FORWARD (systemCalls, int, poll, (pollfd * p, nfds_t n, int t), (p, n, t))
QUORVANE_FORWARD (systemCalls, int, select, (int n, fd_set* r, fd_set* w, fd_set* e, timeval* t), (n, r, w, e, t))
QUORVANE_FORWARD (systemCalls, int, nanosleep, (const timespec* a, timespec* b), (a, b))
QUORVANE_FORWARD (systemCalls, int, clock_nanosleep, (clockid_t c, int f, const timespec* a, timespec* b), (c, f, a, b))
QUORVANE_FORWARD (systemCalls, int, usleep, (useconds_t u), (u))
QUORVANE_FORWARD (systemCalls, int, sched_yield, (), ())
