/*
 * Holds the port's state in one atomic and passes each real change to the listener.
 */
#include "platform/win32/port_state.h"

#include <atomic>

namespace win32 {
namespace {

std::atomic<PortState> state{PortState::Waiting};
std::atomic<PortStateListener> listener{nullptr};

}  // namespace

void SetPortState(PortState next) {
    // One atomic step stores and compares, so setting Open twice in a row notifies once.
    if (state.exchange(next) == next) return;
    if (PortStateListener call = listener.load()) call(next);
}

PortState CurrentPortState() { return state.load(); }

void SetPortStateListener(PortStateListener next) { listener.store(next); }

}  // namespace win32
