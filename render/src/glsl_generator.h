// GLSL 1.10 source from shader-block graphs. A compile context gathers the
// vertex and fragment declarations and bodies and a compile key while the
// sinks a pass needs are compiled: each block becomes one named variable
// (a uniform, a varying or a local), equal blocks are emitted once, and every
// visited block adds its prefix to the key, which therefore names the
// program's structure. Pure text: no GL call.
#pragma once

#include "engine/shadermap.h"
#include "foundation/containers.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// One emitted variable.
class GL3_ShaderBlock {
public:
    // Empty until named.
    std::string name;
    // Not owned.
    const nShaderBlock* block = nullptr;
    int32_t type = kShaderValueNone;
};

// The programs read a material's glossiness from GL's material shininess,
// which holds 0 to 128 only: the renderer sends the glossiness times this
// while a program draws, and the programs divide by it.
constexpr float kShininessPerGlossiness = 128.0f;

// The GLSL name of a value type; empty for types without one.
const char* GetGLSLTypeName(int32_t type);

class GL3_ShaderCompileContext {
public:
    GL3_ShaderCompileContext() = default;
    ~GL3_ShaderCompileContext();
    GL3_ShaderCompileContext(const GL3_ShaderCompileContext&) = delete;
    GL3_ShaderCompileContext& operator=(const GL3_ShaderCompileContext&) = delete;

    // Empties the key and the sections and forgets every variable: the reset
    // before each program.
    void Free();
    // "_n_" + hint (or "var") + the counter as four digits; the counter
    // moves on.
    void NewVariableName(GL3_ShaderBlock* record, const char* hint);
    // A new unnamed record of type none for block, at the end of the list.
    GL3_ShaderBlock* AddVariable(const nShaderBlock* block);
    // A null text adds nothing.
    void AppendKey(const char* text);
    // The variable that holds block's value, emitted now unless an equal
    // block's is; null for a null block, an input that fails, or a refusal
    // (logged). A sink name goes to the key first.
    GL3_ShaderBlock* CompileBlock(const nShaderBlock* block, const char* sink);
    // The first variable emitted for that very block object, or null.
    GL3_ShaderBlock* FindVariable(const nShaderBlock* block) const;

    const std::string& GetKey() const { return m_key; }
    const std::string& GetVertexDeclarations() const { return m_vertex_declarations; }
    const std::string& GetVertexBody() const { return m_vertex_body; }
    const std::string& GetFragmentDeclarations() const { return m_fragment_declarations; }
    const std::string& GetFragmentBody() const { return m_fragment_body; }
    // The passes add their own fixed lines.
    void AppendVertexDeclarations(const char* text) { m_vertex_declarations += text; }
    void AppendVertexBody(const char* text) { m_vertex_body += text; }
    void AppendFragmentDeclarations(const char* text) { m_fragment_declarations += text; }
    void AppendFragmentBody(const char* text) { m_fragment_body += text; }
    // In the order in which compiling their blocks began.
    const nList<GL3_ShaderBlock*>& GetVariables() const { return m_variables; }

private:
    GL3_ShaderBlock* Emit(const nShaderBlock* block);
    GL3_ShaderBlock* EmitSwizzle(const nShaderBlock* block, GL3_ShaderBlock* record,
                                 const GL3_ShaderBlock* input);
    GL3_ShaderBlock* EmitBuild(const nShaderBlock* block, GL3_ShaderBlock* record);

    std::string m_key;
    int32_t m_counter = 0;
    nList<GL3_ShaderBlock*> m_variables;
    std::string m_vertex_declarations;
    std::string m_vertex_body;
    std::string m_fragment_declarations;
    std::string m_fragment_body;
    // Blocks the emitters make for themselves; they live until Free so that
    // the variables naming them can still be searched.
    std::vector<std::unique_ptr<nShaderBlock>> m_own_blocks;
    int32_t m_depth = 0;
};

// Appends format with each "%s" replaced by the next argument (a "%s"
// beyond the arguments stays as it is).
void AppendGLSLLine(std::string& out, const char* format, std::initializer_list<const char*> args);

// A shader's source as programs assemble it: the declarations, then main
// around the body.
std::string AssembleGLSLSource(const std::string& declarations, const std::string& body);
