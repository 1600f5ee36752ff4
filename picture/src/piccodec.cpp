// The picture codec registry, picture loading through it, and the Small
// codec over our own JPEG decoder.
#include "picture/piccodec.h"

#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "picture/picture.h"
#include "picture_internal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// JPEG pictures up to this size decode whatever the file size (files cut
// short decode to the full picture).
constexpr uint64_t kJpegUncheckedPixels = uint64_t{1} << 20;

// Owns the codecs; deleted with the other globals at exit.
nLinkedListId g_picture_codecs;

} // namespace

// --- nDataBuffer -------------------------------------------------------------

bool nDataBuffer::Alloc(uint32_t length) {
    Free();
    if (length == 0) return true;
    data = static_cast<uint8_t*>(std::malloc(length));
    if (!data) return false;
    size = length;
    return true;
}

void nDataBuffer::Free() {
    std::free(data);
    data = nullptr;
    size = 0;
}

// --- Registry ------------------------------------------------------------------

nPictureIOCodec::nPictureIOCodec(const char* name, const char* description, uint32_t capabilities)
    : nLinkedListEntryId(name), m_description(description), m_capabilities(capabilities) {}

nLinkedListId& GetPictureCodecs() { return g_picture_codecs; }

bool RegisterPictureCodec(nPictureIOCodec* codec, bool verbose) {
    if (!codec) return false;
    if (g_picture_codecs.Find(codec->GetId())) {
        // The registry owns what it is given; a second codec of a name
        // already registered would otherwise leak.
        if (!g_picture_codecs.Contains(codec)) delete codec;
        return true;
    }
    g_picture_codecs.Add(codec);
    if (verbose) *g_log << "Codec ('" << codec->GetId() << "') registered successfully.\n";
    return true;
}

void RegisterPictureCodecs(bool verbose) {
    if (verbose) *g_log << "Beginning picture I/O codec registration sequence...\n";
    if (nPictureIOCodec* small = new (std::nothrow) nPictureIOSmallCodec)
        RegisterPictureCodec(small, verbose);
    if (nPictureIOCodec* stb = new (std::nothrow) nPictureIOSTBCodec)
        RegisterPictureCodec(stb, verbose);
    if (verbose) *g_log << "All codec registered.\n\n";
}

nPictureIOCodec* FindPictureCodec(const nString& name) {
    return static_cast<nPictureIOCodec*>(g_picture_codecs.Find(name));
}

// --- Loading and saving through codecs -------------------------------------------

namespace {

// The picture takes the codec's block over when it comes from the heap that
// pictures use; otherwise it gets a copy (into a block not cleared first:
// the copy covers it) and the codec's block goes back to the codec's
// allocator, whatever that is.
bool AdoptDecoded(nPicture& picture, nPictureIOCodec& codec, uint32_t width, uint32_t height,
                  uint8_t* pixels) {
    const nPixelFormat& format =
        (codec.GetCapabilities() & nPictureIOCodec::kCapFloatPixels) ? RGB96F : BGRA8;
    bool ok = false;
    if (pixels && width && height) {
        if (codec.DecodesIntoPictureBlocks()) {
            // Alloc owns the block from here, and frees it when it cannot use it.
            ok = picture.Alloc(width, height, format, pixels);
            pixels = nullptr;
        } else if (uint8_t* block = picture_detail::AllocPixelBlock(width, height,
                                                                    format.bits_per_pixel, false)) {
            std::memcpy(block, pixels,
                        picture_detail::PixelBlockSize(width, height, format.bits_per_pixel));
            ok = picture.Alloc(width, height, format, block);
        }
    }
    if (pixels) codec.FreeDecoded(&pixels);
    return ok;
}

} // namespace

bool LoadPictureContent(nPicture& picture, const char* path) {
    nSubsystemScope scope(kSubsystemScene2D);
    nIOFile file(1);
    if (!path || !file.Open(path, true, false)) return false;
    picture.SetName(nString(path));
    if (LoadPictureFromTGA(file, picture)) return true;

    for (nLinkedListEntryId* entry = g_picture_codecs.GetHeadId(); entry;
         entry = nLinkedListId::NextId(entry)) {
        nPictureIOCodec* codec = static_cast<nPictureIOCodec*>(entry);
        uint32_t width = 0;
        uint32_t height = 0;
        uint8_t* pixels = nullptr;
        if (!codec->Decode(file, width, height, pixels)) continue;
        return AdoptDecoded(picture, *codec, width, height, pixels);
    }
    *g_log << "[!] "
           << "No picture decoder for '" << path << "'.\n";
    return false;
}

bool nPicture::LoadContent(const char* path) { return LoadPictureContent(*this, path); }

bool SavePictureWithCodec(const char* codec_name, const nPicture& picture, const char* path) {
    nSubsystemScope scope(kSubsystemScene2D);
    nPictureIOCodec* codec = FindPictureCodec(nString(codec_name));
    if (!codec || !path) return false;
    nIOFile file(1);
    if (!file.OpenForSave(path)) return false;
    nPicture copy(picture);
    if (!copy.HasPixels() || !copy.Convert(RGB24)) return false;
    // A codec that refuses, or a write that fails, leaves the file as it was.
    return codec->Encode(file, copy.GetWidth(), copy.GetHeight(), copy.GetPixels()) &&
           file.Commit();
}

// --- Small codec -------------------------------------------------------------------

nPictureIOSmallCodec::nPictureIOSmallCodec()
    : nPictureIOCodec("Small", "JPEG Small read-only codec.", kCapDecode) {}

bool nPictureIOSmallCodec::Decode(nIOFile& file, uint32_t& width, uint32_t& height,
                                  uint8_t*& pixels) {
    return DecodeSmallJPEG(file, width, height, pixels);
}

bool nPictureIOSmallCodec::FreeDecoded(uint8_t** pixels) {
    if (!pixels) return false;
    std::free(*pixels);
    *pixels = nullptr;
    return true;
}

bool jpeg_decoder_file_stream::Attach(nIOFile* file) {
    m_file = file;
    m_eof = false;
    return true;
}

int jpeg_decoder_file_stream::Read(uint8_t* buffer, int length, bool* eof) {
    if (!m_file || length < 0) return -1;
    if (m_eof) {
        if (eof) *eof = true;
        return 0;
    }
    const int32_t got = m_file->Read(buffer, length);
    if (got < length) {
        m_eof = true;
        if (eof) *eof = true;
    }
    return got < 0 ? -1 : got;
}

bool DecodeSmallJPEG(nIOFile& file, uint32_t& width, uint32_t& height, uint8_t*& pixels) {
    pixels = nullptr;
    file.Rewind();
    uint8_t signature[2] = {0, 0};
    if (file.Read(signature, 2) != 2 || signature[0] != 0xFF || signature[1] != 0xD8) return false;
    file.Rewind();

    jpeg_decoder_file_stream stream;
    stream.Attach(&file);
    nSmallJpegDecoder decoder(&stream);
    if (decoder.GetStatus() != 0) return false;
    // Every 8 x 8 block takes at least one bit of the file; a header that
    // asks for far more pixels than the file can hold is not decoded (it
    // would cost hundreds of megabytes for a few bytes of input).
    const uint64_t declared = uint64_t{decoder.GetWidth()} * decoder.GetHeight();
    const int32_t file_size = file.GetSize();
    if (declared > kJpegUncheckedPixels &&
        declared > uint64_t(file_size > 0 ? file_size : 0) * 8 * 64)
        return false;
    if (decoder.GetComponentCount() != 3) {
        *g_log << "[!] "
               << "Small JPEG interface only implements RGB (3 components) decoding!\n";
        return false;
    }
    if (decoder.Begin() != 0) {
        *g_log << "[!] "
               << "Small JPEG decoder failed (begin)! Error status: " << decoder.GetStatus()
               << ".\n";
        return false;
    }
    const uint32_t w = decoder.GetWidth();
    const uint32_t h = decoder.GetHeight();
    const size_t row_bytes = size_t{w} * 4;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(row_bytes * h));
    if (!block) {
        *g_log << "[!] "
               << "Small JPEG decoder failed to allocate output buffer!";
        return false;
    }
    if (decoder.GetBytesPerPixel() < 3) {
        *g_log << "[!] "
               << "Small JPEG interface only implements RGB24/BGR8 (3 or 4 bytes) decoding!\n";
        std::free(block);
        return false;
    }
    uint32_t row = 0;
    int result = 0;
    while (row < h && (result = decoder.DecodeLineBGRA(block + row * row_bytes)) == 0) ++row;
    // A stream that breaks off in the middle of the picture is a failed
    // decode, not a picture with rows missing.
    if (result < 0 || row < h) {
        *g_log << "[!] "
               << "Small JPEG decoder failed (decode)! Error status: " << decoder.GetStatus()
               << " in '" << file.GetPath() << "'.\n";
        std::free(block);
        return false;
    }
    width = w;
    height = h;
    pixels = block;
    return true;
}
