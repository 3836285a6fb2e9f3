#pragma once

#include <atomic>

/** Counts heap allocations made on the calling thread while a scope is active. */
namespace allocation_counter
{
void start() noexcept;
long stop() noexcept;
} // namespace allocation_counter
