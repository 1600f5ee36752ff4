/*
 * Ties each record to both its sound's mixer-data slot and the list's vector, and undoes both
 * links whether the record or the list goes first.
 */
#include "sound_records.h"

#include "engine/sound.h"

#include <algorithm>

nSoundRecord::nSoundRecord(nSoundRecordList* list, nSound* sound) : m_list(list), m_sound(sound) {
    m_list->m_records.push_back(this);
    m_sound->SetMixerData(this);
}

nSoundRecord::~nSoundRecord() {
    if (m_list) {
        if (m_list->m_owner) m_list->m_owner->StopSoundChannels(m_sound);
        std::vector<nSoundRecord*>& records = m_list->m_records;
        records.erase(std::remove(records.begin(), records.end(), this), records.end());
    }
    if (m_sound && m_sound->GetMixerData() == this) m_sound->SetMixerData(nullptr);
}

nSoundRecordList::~nSoundRecordList() {
    // Taken out first: the records would otherwise edit the vector walked here.
    std::vector<nSoundRecord*> records;
    records.swap(m_records);
    for (nSoundRecord* record : records) {
        // Without a list the destructor skips the channel stop and the erase, so it never calls
        // the owner, which may itself be in its destructor.
        record->m_list = nullptr;
        delete record;
    }
}

nSoundRecord* nSoundRecordList::Find(const nSound* sound) const {
    if (!sound) return nullptr;
    nMixerData* data = sound->GetMixerData();
    // Only addresses are compared, so data another mixer attached is never treated as a record.
    for (nSoundRecord* record : m_records)
        if (record == data) return record;
    return nullptr;
}
