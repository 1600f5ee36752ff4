// A named GPU program made by a renderer; the renderer's own kind compiles
// and links it, the base keeps the name only.
#pragma once

#include "foundation/shared.h"
#include "foundation/strings.h"

class nRenderer;

class nShader : public nSharedObject {
public:
    explicit nShader(nRenderer* renderer) : m_renderer(renderer) {}
    ~nShader() override = default;
    nShader(const nShader&) = delete;
    nShader& operator=(const nShader&) = delete;

    // Sources are complete vertex and fragment programs.
    virtual bool Load(const char* name, const char* vertex, const char* pixel) { return true; }
    virtual void Free() {}

    nRenderer* GetRenderer() const { return m_renderer; }
    const nString& GetName() const { return m_name; }

protected:
    nRenderer* m_renderer;
    nString m_name;
};
