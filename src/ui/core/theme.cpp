// The per-thread installed theme. Main thread.
#include "ui/core/theme.h"

namespace kelvo::theme {
namespace {
thread_local const Colours* CURRENT = nullptr;
}  // namespace

const Colours& current() noexcept { return CURRENT ? *CURRENT : DEFAULT; }

namespace detail {
const Colours* exchange(const Colours* next) noexcept {
    const Colours* previous = CURRENT;
    CURRENT = next;
    return previous;
}
}  // namespace detail

}  // namespace kelvo::theme
