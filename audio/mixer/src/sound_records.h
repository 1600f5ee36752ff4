// The records a mixer attaches to the sounds it set up. The list lets the
// mixer find its own records (a sound may have been set up by another
// mixer) and take back those of sounds that outlive it; a record deleted
// with its sound leaves the list by itself.
#pragma once

#include "engine/mixer.h"

#include <vector>

class nSound;
class nSoundRecordList;

class nSoundRecord : public nMixerData {
public:
    // Attaches itself to the sound and joins the list.
    nSoundRecord(nSoundRecordList* list, nSound* sound);
    // Leaves the list, and the sound when it still points here. The mixer
    // stops the channels that play the sound first: a record goes with its
    // sound also while another mixer is current.
    ~nSoundRecord() override;
    nSoundRecord(const nSoundRecord&) = delete;
    nSoundRecord& operator=(const nSoundRecord&) = delete;

    nSound* GetSound() const { return m_sound; }

private:
    friend class nSoundRecordList;
    nSoundRecordList* m_list;
    nSound* m_sound;
};

class nSoundRecordList {
public:
    explicit nSoundRecordList(nMixer* owner) : m_owner(owner) {}
    // Deletes the records still held, detaching them from their sounds.
    ~nSoundRecordList();
    nSoundRecordList(const nSoundRecordList&) = delete;
    nSoundRecordList& operator=(const nSoundRecordList&) = delete;

    // The sound's record when it is one of this list's, else null.
    nSoundRecord* Find(const nSound* sound) const;
    const std::vector<nSoundRecord*>& Records() const { return m_records; }

private:
    friend class nSoundRecord;
    nMixer* m_owner;
    std::vector<nSoundRecord*> m_records;
};
