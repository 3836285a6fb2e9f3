/*
 * Replaces the global new and delete so that a test can count the heap allocations its own thread
 * makes between start() and stop(). Flag and counter are thread_local, so other threads neither
 * count nor disturb the number.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;

void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;

    // malloc (0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void allocation_counter::start() noexcept
{
    allocations = 0;
    counting = true;
}

long allocation_counter::stop() noexcept
{
    counting = false;
    return allocations;
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
// Has to be free, since allocate() takes its memory from malloc.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
