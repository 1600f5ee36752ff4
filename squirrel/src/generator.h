// Generators: a suspended script frame kept off the VM stack between resumes.
#pragma once

#include "object.h"

#include <vector>

struct SQVM;

// Turns the frame just set up at `base` for a generator function into a new generator,
// stored in dest.
void sq_capturegenerator(SQVM* v, SQObjectPtr& dest, SQInteger base);

struct SQGenerator : public SQCollectable {
    enum State { eSuspended, eRunning, eDead };
    SQObjectType ObjectType() const override { return OT_GENERATOR; }
    SQGenerator(SQSharedState* ss, const SQObject& closure)
        : SQCollectable(ss, sizeof(SQGenerator)), _func(closure),
          _stack(SQChargedAllocator<SQObjectPtr>(Budget())) {}
    ~SQGenerator() override { Clear(); }
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;

    // Takes the frame that the VM just set up for the generator function's arguments.
    void Capture(SQVM* v, SQInteger base, SQInteger size);
    // Moves the frame back onto the VM stack at `base` and pushes its call record.
    void Restore(SQVM* v, SQInteger base);
    // Takes the running frame (the top one) back off the stack after a yield.
    void Suspend(SQVM* v, const SQInstruction* ip);
    // The frame ended by returning or by an error.
    void Kill();

    struct SavedTrap {
        const SQInstruction* ip;
        SQInteger errreg;
    };
    struct SavedOuter {
        SQOuter* outer; // holds one reference
        SQInteger reg;
    };

    SQObjectPtr _func; // the generator function
    SQChargedVector<SQObjectPtr> _stack;
    std::vector<SavedTrap> _traps;
    std::vector<SavedOuter> _outers;
    const SQInstruction* _ip = nullptr;
    State _state = eSuspended;
};
