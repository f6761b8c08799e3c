/*
 * Runs the life of the simulated handheld: it sets up the root folder, the scheduler and the
 * subsystems, starts and ends programs, keeps the handle table and lets the driver move platform
 * time. A program runs on a scheduler thread, whose end leads to endProgram, which kills the
 * program's other threads before removing its windows and handles. One mutex guards this state:
 * the driver verbs, startProgram and programs() take it themselves, while the handle functions and
 * endProgram expect it held.
 */
#include "platform/sim/handheld.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "platform/sim/devices.h"
#include "platform/sim/events.h"
#include "platform/sim/files.h"
#include "platform/sim/registry.h"
#include "platform/sim/serial.h"
#include "platform/sim/shell.h"

namespace sim {

Handheld* Handheld::current_ = nullptr;

// Besides failing, the default zeroes the count, so a caller that looks only at the count sees no
// stale value.
BOOL KernelObject::read(Api&, void*, DWORD, DWORD* done) {
    if (done != nullptr) *done = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL KernelObject::write(Api&, const void*, DWORD, DWORD* done) {
    if (done != nullptr) *done = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL KernelObject::ioControl(Api&, HANDLE, DWORD, void*, DWORD, void*, DWORD, DWORD*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

Handheld::Handheld() : Handheld(Options{}) {}

Handheld::Handheld(Options options) : options_(std::move(options)), scheduler_(mutex_, options_.mode) {
    if (current_ != nullptr) throw std::logic_error("only one handheld can run at a time");
    if (options_.root.empty()) {
        // mkdtemp replaces the X characters in place, so templ holds the real name only after the
        // call.
        std::string templ = (std::filesystem::temp_directory_path() / "handheld-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot create the handheld's folder");
        root_ = templ;
        ownsRoot_ = true;
    } else {
        root_ = options_.root;
        std::filesystem::create_directories(root_);
    }
    std::filesystem::create_directories(root_ / "Windows");
    outside_ = std::make_shared<Process>();
    outside_->name = "outside";
    driver_ = scheduler_.adoptDriver(outside_);
    // An ended thread is joined and may be freed while its windows remain (until its program
    // ends): they then belong to no thread, which is what a finished thread amounted to.
    scheduler_.setThreadEndHook([this](SimThread& t) {
        for (auto& [hwnd, w] : windows_.byHandle) {
            if (w->thread == &t) w->thread = nullptr;
        }
    });
    files_ = std::make_unique<Files>(*this);
    registry_ = std::make_unique<Registry>(*this);
    devices_ = std::make_unique<Devices>(*this);
    shell_ = std::make_unique<Shell>(*this);
    events_ = std::make_unique<Events>(*this);
    serial_ = std::make_unique<SerialPorts>(*this);
    if (options_.portDriverInstalled) devices_->libraries.insert(u"zrdr810.dll");
    // Set last, so a constructor that throws leaves current_ null and another handheld can still
    // be made.
    current_ = this;
}

Handheld::~Handheld() {
    // Threads blocked on a tty wait outside the scheduler; wake them before joining.
    serial_->shutdown();
    scheduler_.shutdown();
    {
        Lock lock(mutex_);
        // Taken out of handles_ first, so an onClose that looks up or closes handles cannot upset
        // this loop. The subsystems are reset only afterwards, so onClose can still reach them.
        HandleTable open = std::move(handles_);
        handles_.clear();
        for (auto& [handle, entry] : open) entry.object->onClose(*this);
    }
    serial_.reset();
    events_.reset();
    shell_.reset();
    devices_.reset();
    registry_.reset();
    files_.reset();
    if (ownsRoot_) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    current_ = nullptr;
}

void Handheld::noneRunning() {
    throw std::logic_error("no handheld is running");
}

HANDLE Handheld::newHandleValue() {
    nextHandle_ += 4;
    return nextHandle_;
}

HANDLE Handheld::addObject(std::shared_ptr<KernelObject> object) {
    HANDLE h = newHandleValue();
    auto program = callerProgram();
    handles_.add(h, HandleEntry{std::move(object), program ? program->pid : 0});
    return h;
}

bool Handheld::closeHandle(HANDLE handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return false;
    // The entry goes before onClose runs, so the handle no longer resolves during it; the local
    // reference keeps the object alive until the call returns.
    auto object = std::move(it->second.object);
    handles_.erase(it);
    object->onClose(*this);
    return true;
}

std::size_t Handheld::openHandleCount(DWORD pid) const {
    std::size_t n = 0;
    for (const auto& [h, e] : handles_) {
        if (e.ownerPid == pid) ++n;
    }
    return n;
}

std::shared_ptr<Process> Handheld::programOf(const SimThread* thread) const {
    if (thread == nullptr || thread->driver) return outside_;
    return thread->process;
}

std::shared_ptr<Process> Handheld::callerProgram() const { return programOf(Scheduler::self()); }

const std::string& Handheld::callerName() const {
    const SimThread* thread = Scheduler::self();
    return (thread == nullptr || thread->driver ? outside_ : thread->process)->name;
}

std::vector<std::shared_ptr<Process>> Handheld::programs() {
    Lock lock(mutex_);
    return programs_;
}

std::shared_ptr<Process> Handheld::startProgram(std::string name, std::function<int(HINSTANCE)> main,
                                                std::shared_ptr<ProgramImage> image) {
    Lock lock(mutex_);
    auto p = std::make_shared<Process>();
    if (image) p->image = std::move(image);
    p->pid = nextPid_++;
    p->name = name;
    // Only a number: it gets no table entry, so closeHandle finds nothing under it.
    p->instance = newHandleValue();
    programs_.push_back(p);
    record("program.start", Fields().str("name", name).num("pid", p->pid));
    auto object = std::make_shared<ThreadObject>();
    HANDLE th = newHandleValue();
    handles_.add(th, HandleEntry{object, p->pid});
    HINSTANCE instance = p->instance;
    // The end callback holds p, which keeps the Process alive for endProgram. A main that returns
    // -1 still gives exit code -1 after the trip through DWORD.
    object->thread = scheduler_.spawn(
        lock, p, newThreadId(), th, [main, instance] { return static_cast<DWORD>(main(instance)); },
        [this, p](SimThread& t) { endProgram(*p, static_cast<int>(t.exitCode), &t); });
    return p;
}

void Handheld::endProgram(Process& process, int exitCode, const SimThread* caller) {
    // The first call wins: a later one, such as the callback from startProgram, neither logs a
    // second exit nor replaces the exit code.
    if (process.ended) return;
    process.ended = true;
    process.exitCode = exitCode;
    record("program.exit", Fields().str("name", process.name).num("pid", process.pid).num("code", exitCode));
    scheduler_.kill(process, caller);
    removeWindowsOf(process);
    // closeHandle erases from handles_, which would invalidate the iterators of a loop over it, so
    // the values are collected first.
    std::vector<HANDLE> owned;
    for (const auto& [h, e] : handles_) {
        if (e.ownerPid == process.pid) owned.push_back(h);
    }
    for (HANDLE h : owned) closeHandle(h);
}

void Handheld::settle() {
    Lock lock(mutex_);
    scheduler_.driverRunUntil(lock, [] { return true; }, std::nullopt);
}

void Handheld::advance(Millis duration) {
    Millis target;
    {
        Lock lock(mutex_);
        // The lock is released before advanceTo, which takes it itself.
        target = after(duration);
    }
    advanceTo(target);
}

Millis Handheld::capped(Millis time) const {
    // With a limit of 5000, a time of 8000 becomes 5000 and 3000 stays; live mode ignores the
    // limit.
    if (options_.mode != TimeMode::Simulated || !options_.timeLimit) return time;
    return std::min(time, *options_.timeLimit);
}

void Handheld::advanceTo(Millis time) {
    Lock lock(mutex_);
    scheduler_.driverRunUntil(lock, nullptr, capped(time));
}

bool Handheld::runUntil(const std::function<bool()>& done, Millis limit) {
    Lock lock(mutex_);
    Millis until = capped(after(limit));
    scheduler_.driverRun(lock, done, until);
    // Asked again with the lock still held, so the result tells whether the condition holds now,
    // even if the run stopped at the limit.
    return done();
}

}  // namespace sim
