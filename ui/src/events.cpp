#include "ui/events.h"

#include "foundation/log.h"
#include "script/scriptvm.h"

#include <new>

void nEventTable::SetHandler(int32_t event, nScriptObject* closure, nScriptObject* context) {
    nEventHandler* handler = FindHandler(event);
    if (!handler) {
        handler = new (std::nothrow) nEventHandler();
        if (!handler || !m_handlers.InsertAfter(handler)) {
            *g_log << "[!] "
                   << "Failed to allocate event handler " << event << ".\n";
            delete handler;
            delete closure;
            delete context;
            return;
        }
        handler->event = event;
    }
    // A handler may replace itself while it runs: the machine holds its own
    // reference on the function it is executing.
    delete handler->closure;
    delete handler->context;
    handler->closure = closure;
    handler->context = context;
}

nEventHandler* nEventTable::FindHandler(int32_t event) const {
    for (auto* node = m_handlers.GetHead(); node; node = node->next)
        if (node->item->event == event) return node->item;
    return nullptr;
}

void nEventTable::RemoveHandler(int32_t event) {
    nEventHandler* handler = FindHandler(event);
    if (!handler) return;
    m_handlers.Remove(handler);
    delete handler->closure;
    delete handler->context;
    delete handler;
}

void nEventTable::ClearHandlers() {
    for (auto* node = m_handlers.GetHead(); node; node = node->next) {
        delete node->item->closure;
        delete node->item->context;
        delete node->item;
    }
    m_handlers.Clear();
}
