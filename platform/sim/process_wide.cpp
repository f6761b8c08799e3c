// Process-wide values: one copy per program of the handheld, found by the calling thread.
#include "platform/process_wide.h"

#include "platform/sim/handheld.h"

namespace sim {

ImageScope::ImageScope(const Process& program) : previous_(threadLocals().scopedImage) {
    threadLocals().scopedImage = program.image.get();
}
ImageScope::~ImageScope() {
    threadLocals().scopedImage = previous_;
}

}  // namespace sim

void* ProcessWideValue(const void* key, const std::function<void*()>& make, void (*destroy)(void*)) {
    sim::ProgramImage* image = sim::threadLocals().scopedImage;
    if (image == nullptr) {
        sim::SimThread* self = sim::Scheduler::self();
        if (self != nullptr && !self->driver && self->process) {
            image = self->process->image.get();
        } else if (sim::Handheld* hh = sim::Handheld::currentOrNull()) {
            // The driver and threads the handheld does not know act as the outside world.
            image = hh->outside()->image.get();
        } else {
            // System code run with no handheld at all (a unit test of a table): one image.
            static sim::ProgramImage alone;
            image = &alone;
        }
    }
    std::lock_guard<sim::Mutex> lock(image->mutex);
    for (auto& [k, v] : image->values) {
        if (k == key) return v.get();
    }
    image->values.emplace_back(key, std::unique_ptr<void, void (*)(void*)>(make(), destroy));
    return image->values.back().second.get();
}
