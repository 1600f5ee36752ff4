// The 2D scene: the user-interface layer that every 3D scene carries and
// draws over its picture. Sprites, windows and widgets live in it; a layer
// that holds none, as here, has nothing to delete and draws nothing.
#pragma once

class nVantor;
class nScriptVM;

class nScene2D {
public:
    nScene2D(nVantor* engine, nScriptVM* machine) : m_engine(engine), m_machine(machine) {}
    nScene2D(const nScene2D&) = delete;
    nScene2D& operator=(const nScene2D&) = delete;

    // Empties the layer.
    void DeleteContent() {}
    // One frame of the layer; with skip_script_update its script is not
    // run.
    void Render(bool skip_script_update) { (void)skip_script_update; }

    nVantor* GetEngine() const { return m_engine; }
    nScriptVM* GetScriptMachine() const { return m_machine; }

private:
    nVantor* m_engine;
    nScriptVM* m_machine;
};
