// A shader factory for tests and fuzz targets without a GL context: the null
// renderer whose shaders write down what they were loaded with instead of
// compiling it.
#pragma once

#include "engine/renderer.h"
#include "engine/shader.h"

#include <cstdint>
#include <new>
#include <string>

class nRecordingShader : public nShader {
public:
    nRecordingShader(nRenderer* renderer, int32_t* alive) : nShader(renderer), m_alive(alive) {
        ++*m_alive;
    }
    ~nRecordingShader() override { --*m_alive; }

    bool Load(const char* name, const char* vertex, const char* pixel) override {
        m_name = name;
        this->vertex = vertex;
        this->pixel = pixel;
        ++loads;
        return true;
    }

    std::string vertex;
    std::string pixel;
    int32_t loads = 0;

private:
    int32_t* m_alive;
};

class nShaderRecordingRenderer : public nNull_Renderer {
public:
    explicit nShaderRecordingRenderer(nVantor* engine) : nNull_Renderer(engine, false) {}

    nShader* NewShader() override {
        if (refuse_shaders) return nullptr;
        return new (std::nothrow) nRecordingShader(this, &alive_shaders);
    }

    // Shaders made and not yet deleted.
    int32_t alive_shaders = 0;
    // The factory answers null, as when memory runs out.
    bool refuse_shaders = false;
};
