// The demuxers the stream probes, in the order it tries them.
#pragma once

#include "audio/stream.h"

kMX_Demuxer* NewProgramStreamDemuxer(nIOFile* file);
kMX_Demuxer* NewMpegAudioDemuxer(nIOFile* file);
kMX_Demuxer* NewOggVorbisDemuxer(nIOFile* file);
