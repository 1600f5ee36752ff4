#include "foundation/thread.h"

nThread::~nThread() { Join(); }

int nThread::ThreadStartRoutine(void* context) {
    auto* thread = static_cast<nThread*>(context);
    const bool result = thread->Run();
    thread->m_running.store(false, std::memory_order_release);
    return result ? 1 : 0;
}

bool nThread::Create() {
    const bool created = m_handle.CreateSuspended(&nThread::ThreadStartRoutine, this);
    if (created) m_running.store(true, std::memory_order_release);
    return created;
}

bool nThread::Resume() { return m_handle.Resume(); }

bool nThread::Suspend() { return m_handle.Suspend(); }

void nThread::Join() {
    // Joined whether or not the body has finished already, so that a
    // finished thread's resources are released too.
    int code = 0;
    if (m_handle.Join(&code)) m_exit_code = code;
    m_running.store(false, std::memory_order_release);
}

void nThread::CloseHandle() { Join(); }
