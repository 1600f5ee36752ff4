// The Mixer, Sound, Texture, Geometry and Picture families on a real engine:
// what they register, the mixer on a loopback OpenAL device that renders what
// it plays, sounds, textures and geometries of the example content, and
// pictures under sizes, kernels and coordinates a script makes up.
#include "../audio/mixer/loopback_mixer.h"
#include "../audio/mixer/mixer_test_support.h"
#include "api_scene_fixture.h"
#include "engine/audiostream.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/sound.h"
#include "engine/texture.h"
#include "picture/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

class MediaFunctions : public ApiFamilies {
protected:
    void SetUp() override {
        ApiFamilies::SetUp();
        // The classes Rect and MinMax results are made of.
        ASSERT_TRUE(vm.RunScriptFile("scriptlib/qel.nut"));
        ASSERT_EQ(Say("::nan <- 1e30 * 1e30 - 1e30 * 1e30; r = 1;"), "1");
    }
    // The names registered under the prefixes, each with its mask, in order;
    // the root functions' aliases of ObjectIsValid are not the families'.
    static std::vector<std::string> Registered(std::initializer_list<const char*> prefixes) {
        std::vector<std::string> out;
        for (const auto& [name, mask] : GetRegisteredScriptFunctions()) {
            if (name == "TextureIsValid" || name == "GeometryIsValid") continue;
            for (const char* prefix : prefixes)
                if (name.rfind(prefix, 0) == 0) out.push_back(name + mask);
        }
        return out;
    }
    void ExpectConstants(const std::vector<std::pair<std::string, int>>& constants) {
        for (const auto& [name, value] : constants)
            EXPECT_EQ(Eval(name), std::to_string(value)) << name;
    }
};

TEST_F(MediaFunctions, RegistersTheListedNamesAndConstants) {
    EXPECT_EQ(Registered({"EngineGetMixer", "Mixer"}),
              (std::vector<std::string>{
                  "EngineGetMixer.x",           "MixerChannelGetState.xi",
                  "MixerChannelTryLock.xi",     "MixerChannelLock.x",
                  "MixerChannelStop.xi",        "MixerChannelPause.xi",
                  "MixerChannelResume.xi",      "MixerChannelStopAll.x",
                  "MixerChannelUnlock.xi",      "MixerChannelUnlockAll.x",
                  "MixerSetGain.xn",            "MixerChannelLockAndStream.xis",
                  "MixerSoundStart.xx",         "MixerStreamStart.xs",
                  "MixerMute.x",                "MixerUnmute.x",
                  "MixerUpdate.x",              "MixerChannelGetSound.xi",
                  "MixerChannelStart.xix",      "MixerChannelStartStream.xis",
                  "MixerChannelSetGain.xin",    "MixerChannelSetPitch.xin",
                  "MixerChannelSetPanning.xin", "MixerChannelSetLoopMode.xii",
                  "MixerChannelSetLoopPosition.xii"}));
    EXPECT_EQ(Registered({"Sound"}), std::vector<std::string>{"SoundGetDuration.x"});
    EXPECT_EQ(Registered({"Texture"}),
              (std::vector<std::string>{"TextureSetStreamState.xi", "TextureRewindStream.x",
                                        "TextureGetPicture.x", "TextureUpdate.x"}));
    EXPECT_EQ(Registered({"Geometry"}),
              (std::vector<std::string>{
                  "GeometryGetName.x", "GeometrySetHidden.xb", "GeometryOptimize.x",
                  "GeometrySetup.x", "GeometryGetMinMax.x", "GeometryGetMaterialList.x",
                  "GeometryGetMaterialCount.x", "GeometryGetMaterial.xs",
                  "GeometryGetMaterialFromIndex.xi"}));
    EXPECT_EQ(Registered({"Picture"}),
              (std::vector<std::string>{
                  "PictureNew.", "PictureAlloc.xii", "PictureLoadContent.xs",
                  "PictureSaveTGA.xs", "PictureGetRect.x", "PictureFill.xx",
                  "PictureFillRect.xxx", "PictureApplyConvolution.xiia", "PictureLine.xnnnnx",
                  "PictureTextRender.xxsst", "PictureResize.xii", "PictureSetPixel.xnnx",
                  "PictureGetPixel.xnn", "PictureBlit.xxi", "PictureBlitRect.xxxxi"}));
    ExpectConstants({{"LoopNone", 0},
                     {"LoopRepeat", 1},
                     {"ChannelStateInvalid", 0},
                     {"ChannelStateStopped", 1},
                     {"ChannelStatePlaying", 2},
                     {"ChannelStatePaused", 3},
                     {"MixerChannelInvalid", -1},
                     {"MixerMaxChannel", 64},
                     {"StreamPlaying", 0},
                     {"StreamPaused", 1},
                     {"BlendReplace", 0},
                     {"BlendCompose", 1},
                     {"BlendAdd", 2},
                     {"BlendMultiply", 3},
                     {"BlendMultiply2x", 4},
                     {"BlendAlphaAdd", 5},
                     {"BlendAlphaMultiply", 6},
                     {"BlendAlphaMultiply2x", 7},
                     {"RgbToAlpha", 8}});
    EXPECT_EQ(Eval("NullTexture.type()"), "34");
    EXPECT_EQ(Do("TextureUpdate(NullTexture);"), "raised: CObject is null");
    EXPECT_EQ(Do("SoundGetDuration(NullTexture);"), "raised: Expected 'Sound' got 'Texture'");
}

// --- Mixer --------------------------------------------------------------------------------

class MixerFunctions : public MediaFunctions {
protected:
    void SetUp() override {
        MediaFunctions::SetUp();
        ASSERT_TRUE(mixer.Open());
        tone = mixertest::MakeSound(&engine, mixertest::Tone(kRate, kRate / 2, 1), 1, kRate,
                                    "tone");
        ASSERT_TRUE(tone->Setup());
        Publish("tone", kObjectTypeSound, tone.get());
        ASSERT_EQ(Say("::m <- EngineGetMixer(g_engine); r = 1;"), "1");
    }
    void TearDown() override {
        Do("m = null;");
        mixer.Close();
        MediaFunctions::TearDown();
    }
    // The loudest sample of what the mixer plays in the next frames, past
    // the frames it still mixes from before the last change.
    int Loudest(int frames) {
        mixer.Render(480);
        int loudest = 0;
        for (const int16_t sample : mixer.Render(frames))
            loudest = std::max(loudest, std::abs(int{sample}));
        return loudest;
    }

    static constexpr int kRate = mixertest::LoopbackMixer::kRate;
    mixertest::LoopbackMixer mixer{&engine};
    std::unique_ptr<nSound> tone;
};

TEST_F(MixerFunctions, ChannelsPlayPauseAndLock) {
    EXPECT_EQ(Eval("ObjectIsSame(m, EngineGetMixer(g_engine)) && m.type() == EngineTypeMixer"),
              "true");
    Check({{"r = MixerChannelTryLock(m, 0) && !MixerChannelTryLock(m, 0);", "true"},
           {"::c <- MixerSoundStart(m, tone); r = c;", "1"},
           {"r = MixerChannelGetState(m, c);", "2"},
           {"r = ObjectIsSame(MixerChannelGetSound(m, c), tone);", "true"},
           {"r = MixerChannelGetSound(m, 5).isNull();", "true"},
           {"MixerChannelPause(m, c); r = MixerChannelGetState(m, c);", "3"},
           {"MixerChannelResume(m, c); r = MixerChannelGetState(m, c);", "2"},
           // Neither the locked channel nor the playing one is handed out.
           {"r = MixerChannelLock(m);", "2"},
           {"r = MixerChannelStart(m, 3, tone) && MixerChannelGetState(m, 3) == 2;", "true"},
           {"MixerChannelStop(m, 3); r = MixerChannelGetState(m, 3);", "1"}});
    EXPECT_GT(Loudest(4800), 1000);
    EXPECT_EQ(Say("MixerChannelStopAll(m); r = MixerChannelGetState(m, c);"), "1");
    EXPECT_LT(Loudest(4800), 8);
    // Unlocking gives the channels back.
    Check({{"MixerChannelUnlock(m, 0); r = MixerChannelTryLock(m, 0);", "true"},
           {"MixerChannelUnlockAll(m); r = MixerChannelLock(m);", "0"}});
}

// A failed stream start keeps the reservation the script asked for; a
// channel that streams is never handed out.
TEST_F(MixerFunctions, StreamsAndTheirReservations) {
    const std::string ogg = std::string(OV_OGG_DATA) + "/stereo48.ogg";
    Check({{"r = MixerChannelLockAndStream(m, 4, \"sounds/none.ogg\");", "false"},
           {"r = MixerChannelTryLock(m, 4);", "false"},
           {"r = MixerChannelLockAndStream(m, 4, \"" + ogg + "\");", "false"},
           {"MixerChannelUnlock(m, 4); r = MixerChannelLockAndStream(m, 4, \"" + ogg + "\");",
            "true"},
           {"r = MixerStreamStart(m, \"" + ogg + "\");", "0"},
           {"r = MixerChannelStartStream(m, 7, \"" + ogg + "\");", "true"},
           {"r = MixerChannelLock(m);", "1"},
           {"r = MixerStreamStart(m, \"sounds/none.ogg\");", "-1"}});
    EXPECT_TRUE(mixer.IsChannelStreamed(0));
    EXPECT_TRUE(mixer.IsChannelStreamed(7));
    EXPECT_EQ(Say("MixerUpdate(m); MixerChannelStop(m, 7); r = 1;"), "1");
    EXPECT_EQ(mixer.GetChannel(7)->stream, nullptr);
}

// MixerChannelInvalid sets nothing; other indexes outside the table reach
// the mixer, which refuses them.
TEST_F(MixerFunctions, ChannelsOutsideTheTableChangeNothing) {
    for (const char* channel : {"MixerChannelInvalid", "64", "-2", "1 << 30", "-2147483647 - 1"}) {
        const std::string c = channel;
        EXPECT_EQ(Say("MixerChannelSetGain(m, " + c + ", 0.25); MixerChannelSetPitch(m, " + c +
                      ", 2); MixerChannelSetPanning(m, " + c + ", 0); MixerChannelSetLoopMode(m, " +
                      c + ", LoopRepeat); MixerChannelSetLoopPosition(m, " + c +
                      ", 100); MixerChannelPause(m, " + c + "); MixerChannelResume(m, " + c +
                      "); MixerChannelStop(m, " + c + "); MixerChannelUnlock(m, " + c +
                      "); r = MixerChannelGetState(m, " + c + ") + \" \" + MixerChannelTryLock(m, " +
                      c + ") + \" \" + MixerChannelStart(m, " + c +
                      ", tone) + \" \" + MixerChannelGetSound(m, " + c + ").isNull();"),
                  "0 false false true")
            << channel;
    }
    for (int c = 0; c < kMixerChannelCount; ++c) {
        const nMixerChannel* record = mixer.GetChannel(c);
        EXPECT_EQ(record->gain, 1.0f) << c;
        EXPECT_EQ(record->pitch, 1.0f) << c;
        EXPECT_EQ(record->panning, 0.5f) << c;
        EXPECT_EQ(record->loop_mode, LoopNone) << c;
        EXPECT_EQ(record->loop_position, 0) << c;
        EXPECT_FALSE(record->locked) << c;
    }
}

// Gains and pitches that are no numbers or out of all proportion are held
// to what the mixer can play; muting keeps the gain for unmuting.
TEST_F(MixerFunctions, GainsPitchesAndMuting) {
    const std::vector<std::pair<std::string, std::pair<float, float>>> values = {
        {"nan", {0.0f, 1.0f}}, {"-3", {0.0f, 1.0f / 256.0f}}, {"1e30", {256.0f, 256.0f}},
        {"0.5", {0.5f, 0.5f}}};
    for (const auto& [value, held] : values) {
        ASSERT_EQ(Say("MixerChannelSetGain(m, 2, " + value + "); MixerChannelSetPitch(m, 2, " +
                      value + "); r = 1;"),
                  "1");
        EXPECT_EQ(mixer.GetChannel(2)->gain, held.first) << value;
        EXPECT_EQ(mixer.GetChannel(2)->pitch, held.second) << value;
    }
    EXPECT_EQ(Say("MixerSetGain(m, 0.5); r = 1;"), "1");
    EXPECT_NEAR(mixer.GetGain(), 0.5f, 1e-6f);
    EXPECT_EQ(Say("MixerMute(m); MixerMute(m); r = MixerSoundStart(m, tone);"), "0");
    EXPECT_LT(mixer.GetGain(), 0.02f);
    EXPECT_LT(Loudest(2400), 300);
    EXPECT_EQ(Say("MixerUnmute(m); r = 1;"), "1");
    EXPECT_NEAR(mixer.GetGain(), 0.5f, 1e-6f);
    EXPECT_GT(Loudest(2400), 1000);
    EXPECT_EQ(Say("MixerSetGain(m, nan); r = 1;"), "1");
    EXPECT_TRUE(std::isfinite(mixer.GetGain()));
}

// A sound whose object died is the binding's error, also while it plays;
// the channel it played on hands out no sound any more.
TEST_F(MixerFunctions, SoundsOfAClearedCacheReachNothing) {
    std::string path;
    {
        // 24000 frames of a tone at 48 kHz.
        const std::vector<int16_t> samples = mixertest::Tone(kRate, kRate / 2, 1);
        std::string file = "RIFF";
        const auto put = [&file](uint32_t value, int count) {
            for (int i = 0; i < count; ++i) file += static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
        put(36 + data, 4);
        file += "WAVEfmt ";
        put(16, 4), put(1, 2), put(1, 2), put(kRate, 4), put(kRate * 2, 4), put(2, 2), put(16, 2);
        file += "data";
        put(data, 4);
        file.append(reinterpret_cast<const char*>(samples.data()), data);
        path = Put("api_tone.wav", file);
    }
    Check({{"::s <- EngineLoadSound(g_engine, \"" + path + "\"); r = SoundGetDuration(s);", "500"},
           {"::c <- MixerSoundStart(m, s); r = MixerChannelGetState(m, c);", "2"},
           {"EngineClearResourceCache(g_engine); r = MixerChannelGetState(m, c);", "1"},
           {"r = MixerChannelGetSound(m, c).isNull();", "true"},
           {"MixerSoundStart(m, s);", "raised: Expected 'Sound' got 'Deleted native'"},
           {"SoundGetDuration(s);", "raised: Expected 'Sound' got 'Deleted native'"},
           {"MixerChannelStart(m, 0, s);", "raised: Expected 'Sound' got 'Deleted native'"}});
    EXPECT_LT(Loudest(2400), 8);
}

// --- Sound -----------------------------------------------------------------------------------

// frames x 1000 / rate, without overflow; a sample without a rate lasts 0.
TEST_F(MediaFunctions, SoundDurations) {
    const struct {
        uint32_t frames;
        int rate;
        const char* milliseconds;
    } cases[] = {{24000, 48000, "500"},
                 {4800000, 48000, "100000"},
                 {44099, 44100, "999"},
                 {1000, 0, "0"},
                 {1000, -8000, "0"}};
    for (const auto& c : cases) {
        nSound sound(&engine);
        nSampleFormat format;
        format.channels = 1;
        format.bits = 8;
        format.rate = c.rate;
        ASSERT_NE(sound.AllocateSample(c.frames, format), nullptr);
        Publish("sound", kObjectTypeSound, &sound);
        EXPECT_EQ(Eval("SoundGetDuration(sound)"), c.milliseconds) << c.frames << " " << c.rate;
        Do("sound = null;");
    }
}

// --- Texture ----------------------------------------------------------------------------------

TEST_F(MediaFunctions, TexturesWithoutStreamsOrPixels) {
    Check({{"::canvas <- EngineCreateCanvasTexture(g_engine, 8, 4);"
            "TextureSetStreamState(canvas, StreamPaused); TextureRewindStream(canvas);"
            "TextureUpdate(canvas); r = 1;",
            "1"}});
    EXPECT_FALSE(Logged("CPU-side data missing"));
    // A texture whose pixels went after the upload.
    // Handles hold their textures: the test's reference keeps it.
    nSharedPtr<nTexture> dropped(new nTexture(&engine));
    dropped->SetSizeOnly(16, 16);
    Publish("dropped", kObjectTypeTexture, dropped.Get());
    log.Clear();
    EXPECT_EQ(Say("TextureUpdate(dropped); TextureRewindStream(dropped); r = 1;"), "1");
    EXPECT_TRUE(log.Has("[!] Cannot update texture, CPU-side data missing.\n")) << log.Text();
    Do("dropped = null;");
}

// A video texture has no picture until a frame comes (and without a video
// decoder none does): loading it by name still gives the script the
// texture, whose stream the script then pauses, resumes and rewinds. A
// stream file that is not there gives nothing.
TEST_F(MediaFunctions, VideoTexturesReachScriptsThroughTheirStreams) {
    nTexture* screen = engine.LoadTexture("video/screen.mpg", 0, false);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->GetStreamInterface(), nullptr);
    ASSERT_EQ(screen->GetWidth(), 0u);
    const nTextureStreamInterface& stream = *screen->GetStreamInterface();
    const struct {
        const char* script;
        int state;
    } steps[] = {
        {"::screen <- EngineLoadTexture(g_engine, \"video/screen.mpg\");"
         "r = ObjectIsValid(screen);",
         nTextureStreamInterface::StreamPlaying},
        {"TextureSetStreamState(screen, StreamPaused); r = true;",
         nTextureStreamInterface::StreamPaused},
        {"TextureRewindStream(screen); r = true;", nTextureStreamInterface::StreamPaused},
        {"TextureSetStreamState(screen, StreamPlaying); r = true;",
         nTextureStreamInterface::StreamPlaying},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.script);
        EXPECT_EQ(Say(step.script), "true");
        EXPECT_EQ(stream.GetState(), step.state);
    }
    EXPECT_EQ(Say("r = ObjectIsValid(EngineLoadTexture(g_engine, \"video/absent.mpg\"));"),
              "false");
    Do("screen = null;");
}

// The picture of a texture lives on when the script lets go of the texture
// first.
TEST_F(MediaFunctions, TexturePictureOutlivesTheTextureHandle) {
    Check({{"::picture <- TextureGetPicture(EngineCreateCanvasTexture(g_engine, 64, 32));"
            "collectgarbage(); local rect = PictureGetRect(picture); r = rect.ex + \"x\" + "
            "rect.ey;",
            "64x32"},
           {"PictureFill(picture, Vector(1, 0, 0, 1)); r = PictureGetPixel(picture, 3, 3).x;",
            "1"}});
}

// --- Geometry --------------------------------------------------------------------------------

TEST_F(MediaFunctions, GeometryNamesBoundsAndMaterials) {
    Check({{"::crate <- EngineLoadGeometry(g_engine, \"geometries/crate.nml\");"
            "r = GeometryGetName(crate);",
            "geometries/crate.nml"},
           {"r = GeometryGetMaterialCount(crate);", "1"},
           {"r = GeometryGetMaterialList(crate).len();", "1"},
           {"r = ObjectIsSame(GeometryGetMaterial(crate, \"no such\"), "
            "GeometryGetMaterialFromIndex(crate, 0));",
            "true"},
           {"r = ObjectIsSame(GeometryGetMaterialFromIndex(crate, -1), "
            "GeometryGetMaterialList(crate)[0]);",
            "true"},
           {"r = GeometryGetMaterialFromIndex(crate, 99).type();", "36"},
           {"local box = GeometryGetMinMax(crate); r = box.max.x - box.min.x > 0;", "true"},
           {"GeometryOptimize(crate); GeometrySetup(crate); r = 1;", "1"}});
    auto* crate = static_cast<nGeometry*>(Pointer("crate"));
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(Say("GeometrySetHidden(crate, true); r = 1;"), "1");
    EXPECT_EQ(crate->GetFlags() & nGeometry::kFlagHidden, nGeometry::kFlagHidden);
    EXPECT_EQ(Say("GeometrySetHidden(crate, false); r = 1;"), "1");
    EXPECT_EQ(crate->GetFlags() & nGeometry::kFlagHidden, 0u);
    // A small geometry is no octree's work.
    EXPECT_EQ(crate->GetOctree(), nullptr);
    // A geometry without materials gives the null material.
    nSharedPtr<nGeometry> bare(new nGeometry(&engine));
    Publish("bare", kObjectTypeGeometry, bare.Get());
    EXPECT_EQ(Eval("GeometryGetMaterialFromIndex(bare, 0).isNull()"), "true");
    EXPECT_EQ(Eval("GeometryGetMaterialList(bare).len()"), "0");
    Do("bare = null;");
}

// A name no material has gives the first material, not the last one looked
// at nor a null; a known name gives its own, wherever it stands.
TEST_F(MediaFunctions, GeometryMaterialByNameFallsBackToTheFirst) {
    nSharedPtr<nGeometry> three(new nGeometry(&engine));
    ASSERT_TRUE(three->AllocateMaterials(3, true));
    const char* const names[] = {"wood", "metal", "glass"};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(three->GetMaterialFromIndex(i), nullptr);
        three->GetMaterialFromIndex(i)->SetName(names[i]);
    }
    Publish("three", kObjectTypeGeometry, three.Get());
    const auto is = [](const char* call, int index) {
        return "r = ObjectIsSame(" + std::string(call) + ", GeometryGetMaterialFromIndex(three, " +
               std::to_string(index) + "));";
    };
    Check({{is("GeometryGetMaterial(three, \"no such\")", 0), "true"},
           {is("GeometryGetMaterial(three, \"no such\")", 2), "false"},
           {is("GeometryGetMaterial(three, \"\")", 0), "true"},
           {is("GeometryGetMaterial(three, \"Metal\")", 0), "true"},
           {is("GeometryGetMaterial(three, \"metal\")", 1), "true"},
           {is("GeometryGetMaterial(three, \"glass\")", 2), "true"},
           {"r = MaterialGetName(GeometryGetMaterial(three, \"glas\"));", "wood"},
           {"r = GeometryGetMaterial(three, \"no such\").isNull();", "false"}});
    Do("three = null;");
}

// --- Picture ---------------------------------------------------------------------------------

class PictureFunctions : public MediaFunctions {
protected:
    void SetUp() override {
        MediaFunctions::SetUp();
        ASSERT_EQ(Say("::p <- PictureNew(); r = PictureAlloc(p, 64, 32);"), "true");
        picture = static_cast<nPicture*>(Pointer("p"));
        ASSERT_NE(picture, nullptr);
    }
    // The pixel as "r,g,b,a" bytes.
    std::string Pixel(uint32_t x, uint32_t y) const {
        const uint8_t* p = picture->GetPixelAddress(x, y);
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) +
               "," + std::to_string(p[3]);
    }
    int CountSetPixels() const {
        int set = 0;
        for (uint32_t y = 0; y < picture->GetHeight(); ++y)
            for (uint32_t x = 0; x < picture->GetWidth(); ++x)
                set += picture->GetPixelAddress(x, y)[3] != 0;
        return set;
    }

    nPicture* picture = nullptr;
};

TEST_F(PictureFunctions, SizesAScriptMayAndMayNotHave) {
    EXPECT_EQ(Eval("(function() { local rect = PictureGetRect(p); return rect.sx + \",\" + "
                   "rect.sy + \",\" + rect.ex + \",\" + rect.ey; })()"),
              "0,0,64,32");
    EXPECT_EQ(picture->GetFormat().IsDifferent(RGBA8), false);
    for (const char* size : {"0, 32", "64, 0", "-1, 32", "64, -1", "65536, 65536",
                             "1000000000, 1000000000", "16385, 1", "16384, 16384", "8193, 8192"}) {
        log.Clear();
        EXPECT_EQ(Eval(std::string("PictureAlloc(PictureNew(), ") + size + ")"), "false") << size;
        EXPECT_EQ(log.Lines().size(), 1u) << size << log.Text();
    }
    // Resizing: the sizes asked for and the ones an aspect ratio gives.
    const std::vector<std::pair<std::string, std::string>> resizes = {
        {"32, -1", "32x16"}, {"-1, 64", "128x64"}, {"-1, -1", "128x64"},   {"0, 5", "128x64"},
        {"65536, 2", "128x64"}, {"16384, -1", "128x64"}, {"1000000000, -1", "128x64"}, {"3, 3", "3x3"}};
    for (const auto& [size, result] : resizes)
        EXPECT_EQ(Eval("(PictureResize(p, " + size +
                       "), PictureGetRect(p).ex + \"x\" + PictureGetRect(p).ey)"),
                  result)
            << size;
    // An empty picture has nothing to resize.
    EXPECT_EQ(Eval("(function() { local e = PictureNew(); PictureResize(e, 4, 4); "
                   "return PictureGetRect(e).ex; })()"),
              "0");
}

// The pixels of the pictures and textures scripts keep count on one account
// for the run, as large as the script memory budget: a loop that keeps
// making or growing them is refused with an error before it allocates, and
// the account takes a picture's pixels back when the picture goes.
TEST_F(PictureFunctions, PicturesScriptsKeepAreBounded) {
    const uint64_t before = nPicture::GetScriptAccount();
    const std::string refused = "raised: pictures kept by scripts would take more than 256 MB";
    const std::string keep_pictures =
        "::kept <- []; for (local i = 0; i < 20; ++i) { local q = PictureNew(); "
        "PictureAlloc(q, 4096, 4096); kept.append(q) } r = 1;";
    Check({{keep_pictures, refused}});
    EXPECT_LE(nPicture::GetScriptAccount(), uint64_t{256} << 20);
    Check({{"kept = null; r = 1;", "1"}});
    EXPECT_EQ(nPicture::GetScriptAccount(), before);
    // Growing one picture past what the others leave, and textures alike.
    Check({{"::kept <- [PictureNew()]; PictureAlloc(kept[0], 4096, 4096); "
            "PictureResize(p, 8192, 8192); r = 1;",
            refused},
           {"r = PictureGetRect(p).ex + \"x\" + PictureGetRect(p).ey;", "64x32"},
           {"kept = null; ::t <- []; for (local i = 0; i < 20; ++i) "
            "t.append(EngineCreateCanvasTexture(g_engine, 4096, 4096)); r = 1;",
            refused},
           {"t = null; r = 1;", "1"}});
    EXPECT_EQ(nPicture::GetScriptAccount(), before);
    // A loaded file is charged what it holds.
    Check({{"::loaded <- PictureNew(); r = PictureLoadContent(loaded, \"textures/ground.tga\");",
            "true"}});
    EXPECT_EQ(nPicture::GetScriptAccount(), before + 128 * 128 * 4);
}

TEST_F(PictureFunctions, PixelsInsideAndOutside) {
    Check({{"PictureSetPixel(p, 2.7, 1.2, Vector(1, 0, 0, 1)); r = 1;", "1"}});
    EXPECT_EQ(Pixel(2, 1), "255,0,0,255");
    EXPECT_EQ(Eval("(function() { local c = PictureGetPixel(p, 2, 1); return c.x + \",\" + c.z "
                   "+ \",\" + c.w; })()"),
              "1,0,1");
    // Points outside, and coordinates that are no numbers, plot nothing.
    for (const char* point : {"-0.5, 0", "64, 0", "0, 32", "1e30, 1", "-1e30, 1", "nan, 1",
                              "1, nan", "65536, 65536"})
        EXPECT_EQ(Say(std::string("PictureSetPixel(p, ") + point +
                      ", Vector(0, 1, 0, 1)); r = PictureGetPixel(p, " + point + ").y;"),
                  "0")
            << point;
    EXPECT_EQ(CountSetPixels(), 1);
    // An empty picture samples as the colour of what cannot be read, with no
    // size to divide by.
    EXPECT_EQ(Eval("(function() { local c = PictureGetPixel(PictureNew(), 5, 5); return c.x + "
                   "\",\" + c.y + \",\" + c.z + \",\" + c.w; })()"),
              "1,0,1,1");
    // Rectangles are clipped to the picture.
    Check({{"PictureFill(p, Vector(0, 0, 1, 1)); PictureFillRect(p, Vector(0, 1, 0, 1), "
            "Rect(-5, -5, 1, 1)); r = 1;",
            "1"},
           {"PictureFillRect(p, Vector(1, 1, 1, 1), Rect(60, 30, 1e9, 1e9)); r = 1;", "1"},
           {"PictureFillRect(p, Vector(1, 1, 1, 1), Rect(9, 9, 2, 2)); r = 1;", "1"},
           {"PictureFillRect(p, Vector(1, 1, 1, 1), Vector());", "raised: the index 'sx' does not exist"}});
    EXPECT_EQ(Pixel(0, 0), "0,255,0,255");
    EXPECT_EQ(Pixel(1, 1), "0,0,255,255");
    EXPECT_EQ(Pixel(63, 31), "255,255,255,255");
    EXPECT_EQ(Pixel(59, 31), "0,0,255,255");
}

// Lines keep their 2 x 2 splats inside the picture, in both directions
// alike: a picture of fewer than three columns or rows takes none.
TEST_F(PictureFunctions, LinesClipAlikeInBothDirections) {
    const struct {
        int width, height;
        const char* line;
        bool drawn;
    } cases[] = {{2, 2, "0, 0, 2, 2", false},  {3, 2, "0, 0, 3, 0", false},
                 {2, 3, "0, 0, 0, 3", false},  {3, 3, "0, 0, 3, 0", true},
                 {8, 8, "0, 4, 8, 4", true},   {8, 8, "-1e30, 1, 1e30, 1", true},
                 {8, 8, "nan, 1, 4, 1", false}, {8, 8, "20, 20, 40, 40", false}};
    for (const auto& c : cases) {
        ASSERT_EQ(Say("PictureAlloc(p, " + std::to_string(c.width) + ", " +
                      std::to_string(c.height) + "); PictureFill(p, Vector(0, 0, 0, 0));"
                      "PictureLine(p, " + c.line + ", Vector(1, 1, 1, 1)); r = 1;"),
                  "1");
        picture = static_cast<nPicture*>(Pointer("p"));
        EXPECT_EQ(CountSetPixels() > 0, c.drawn) << c.width << "x" << c.height << " " << c.line;
    }
}

// Kernels of more than 1024 weights are refused with their size; sides
// below 1 make no kernel; weights that sum to 0 are divided by 1.
TEST_F(PictureFunctions, ConvolutionKernels) {
    const auto kernel = [](int weights, int value) {
        std::string array = "[";
        for (int i = 0; i < weights; ++i) array += (i ? "," : "") + std::to_string(value);
        return array + "]";
    };
    ASSERT_EQ(Say("PictureFill(p, Vector(0.5, 0.5, 0.5, 1)); r = 1;"), "1");
    const struct {
        std::string call;
        const char* result;
        const char* line;
    } cases[] = {
        {"p, 33, 32, " + kernel(1056, 1), "false",
         "[!] Convolution kernel too big (33x32), max 32x32.\n"},
        {"p, 65536, 65536, []", "false",
         "[!] Convolution kernel too big (65536x65536), max 32x32.\n"},
        {"p, 1000000000, 1000000000, []", "false",
         "[!] Convolution kernel too big (1000000000x1000000000), max 32x32.\n"},
        {"p, -40, -40, [1]", "false", "[!] Invalid kernel size (-40x-40).\n"},
        {"p, -1, 3, [1, 1, 1]", "false", "[!] Invalid kernel size (-1x3).\n"},
        {"p, 0, 3, [1, 1, 1]", "false", nullptr},
        {"PictureNew(), 3, 3, [1]", "false",
         "[!] Cannot apply convolution filter to a non RGB32 picture.\n"},
        {"p, 33, 31, " + kernel(1023, 1), "true", nullptr},
        {"p, 3, 3, [0, 0]", "true", nullptr},
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_EQ(Eval("PictureApplyConvolution(" + c.call + ")"), c.result) << c.call;
        if (c.line)
            EXPECT_TRUE(log.Has(c.line)) << c.call << log.Text();
        else
            EXPECT_FALSE(Logged("[!]")) << c.call << log.Text();
    }
    // The zero kernel left every byte at 0 rather than dividing by its sum.
    EXPECT_EQ(Pixel(10, 10), "0,0,0,0");
    EXPECT_EQ(Eval("PictureApplyConvolution(PictureNew(), 33, 32, [])"), "false");
    // A kernel that would hold the frame for minutes over a large picture.
    ASSERT_EQ(Eval("PictureAlloc(p, 4096, 4096)"), "true");
    log.Clear();
    EXPECT_EQ(Eval("PictureApplyConvolution(p, 29, 29, [1])"), "false");
    EXPECT_TRUE(log.Has("[!] Convolution of 4096x4096 pixels with a 29x29 kernel is too costly.\n"))
        << log.Text();
}

TEST_F(PictureFunctions, SavedTargaHeader) {
    const std::string path = files / "api_picture.tga";
    ASSERT_EQ(Eval("PictureSaveTGA(p, \"" + path + "\")"), "true");
    const std::vector<uint8_t> bytes = mixertest::ReadFileBytes(path);
    std::remove(path.c_str());
    ASSERT_GE(bytes.size(), 18u + 64u * 32u * 4u);
    EXPECT_EQ(bytes[2], 2);              // uncompressed true colour
    EXPECT_EQ(bytes[12] | bytes[13] << 8, 64);
    EXPECT_EQ(bytes[14] | bytes[15] << 8, 32);
    EXPECT_EQ(bytes[16], 32);
    EXPECT_EQ(bytes[17], 8 | 0x20);      // eight alpha bits, top row first
    EXPECT_EQ(Eval("PictureSaveTGA(PictureNew(), \"" + path + "\")"), "false");
    std::remove(path.c_str());
    // And it loads back at its size.
}

// Pictures of the cache die with it; one the script owns goes with its last
// handle; a null picture does nothing where the family takes one.
TEST_F(PictureFunctions, HandlesOfDeadPictures) {
    Check({{"::loaded <- EngineLoadPicture(g_engine, \"textures/ground.tga\");"
            "r = PictureGetRect(loaded).ex;",
            "128"},
           {"PictureBlit(loaded, p, BlendReplace); r = PictureGetPixel(p, 0, 0).w;", "1"},
           {"EngineClearResourceCache(g_engine); PictureGetRect(loaded);",
            "raised: Expected 'Picture' got 'Deleted native'"},
           {"PictureBlit(p, loaded, BlendReplace);",
            "raised: Expected 'Picture' got 'Deleted native'"},
           {"p = null; collectgarbage(); r = 1;", "1"},
           // A picture onto itself, in modes that copy nothing too.
           {"local q = PictureNew(); PictureAlloc(q, 4, 4); PictureBlit(q, q, 99); "
            "PictureBlitRect(q, q, Rect(0, 0, 4, 4), Rect(1, 1, 4, 4), BlendCompose); "
            "PictureBlitRect(q, q, Rect(-9, -9, 1e9, 1e9), Rect(-2, 3, 0, 0), BlendReplace); r = 1;",
            "1"}});
    Publish("nothing", kObjectTypePicture, nullptr);
    Check({{"PictureTextRender(nothing, Rect(0, 0, 8, 8), \"x\", \"nofont\", {size = 4});"
            "r = PictureApplyConvolution(nothing, 3, 3, [1]);",
            "false"},
           {"PictureBlit(PictureNew(), nothing, 0);", "raised: CObject is null"},
           {"PictureBlitRect(nothing, PictureNew(), Rect(), Rect(), 0);",
            "raised: CObject is null"},
           {"PictureGetRect(nothing);", "raised: CObject is null"},
           {"PictureGetRect(g_engine);", "raised: Expected 'Picture' got 'Engine'"},
           // A texture is no picture until it is asked for as one.
           {"PictureGetRect(EngineCreateTexture(g_engine, 2, 2, true));",
            "raised: Expected 'Picture' got 'Texture'"}});
}

} // namespace
