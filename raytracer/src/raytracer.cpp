// Set-up, settings and the frame loop of the raytracer: the view plane, the
// first pass, the antialiasing pass, conversion and the interlace merge.
#include "raytracer/raytracer.h"

#include "engine/material.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "picture/picture.h"
#include "scene/camera.h"
#include "scene/light.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// One channel of the picture: clamped, scaled and truncated; not a number
// reads as 0.
uint32_t ChannelByte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<uint32_t>(value * 255.0f);
}

float RgbDistanceSq(const nVector& a, const nVector& b) {
    const float r = a.x - b.x, g = a.y - b.y, bl = a.z - b.z;
    return r * r + g * g + bl * bl;
}

// Copies one row of RGBA8 pixels.
void CopyRow(const nPicture& from, uint32_t from_row, nPicture& to, uint32_t to_row) {
    std::memcpy(to.GetPixelAddress(0, to_row), from.GetPixelAddress(0, from_row),
                size_t{from.GetWidth()} * 4);
}

} // namespace

// The view plane of one trace: the camera position, where the left and right
// edges start and how far they move per row.
struct nRaytracer::ViewPlane {
    nVector origin;
    nVector left_start;
    nVector right_start;
    nVector left_step;
    nVector right_step;
    float width = 1.0f;
};

nRaytracer::nRaytracer(nVantor* engine) : m_engine(engine) {
    m_watch.owner = this;
    m_default_material = new (std::nothrow) nMaterial(engine);
    SetSettings(nRaytracerSettings());
}

nRaytracer::~nRaytracer() {
    ReleaseScene();
    m_previous_field.Clear();
}

int nRaytracer::LightWatch::OnSceneEvent(int event, void* data) {
    nMLight** lights = owner->m_lights;
    const uint32_t count = owner->m_light_count;
    // The light list names items the scene may delete before the next
    // SetScene; those drop out of it.
    if (event == kSceneEventDeleteContentBegin) {
        for (uint32_t i = 0; i < count; ++i) lights[i] = nullptr;
    } else if (event == kSceneEventItemDeleteBegin && data) {
        const nMItem* item = *static_cast<nMItem**>(data);
        for (uint32_t i = 0; i < count; ++i)
            if (lights[i] && static_cast<const nMItem*>(lights[i]) == item)
                lights[i] = nullptr;
    }
    return 0;
}

void nRaytracer::ReleaseScene() {
    m_primary.Free();
    m_shadow.Free();
    if (nScene* scene = m_scene.Get()) scene->RemoveListener(&m_watch);
    m_scene.Reset();
    delete[] m_lights;
    m_lights = nullptr;
    m_light_count = 0;
}

bool nRaytracer::SetScene(nScene* scene) {
    ReleaseScene();
    if (!scene) return false;
    m_scene = scene;
    scene->AddListener(&m_watch);
    if (!m_primary.Build(scene, false) || !m_shadow.Build(scene, true)) return false;
    const nList<nMItem*>& lights = scene->GetLights();
    // A scene without lights needs no array: that is no failure.
    const uint32_t count = lights.GetCount();
    if (count > 0) {
        m_lights = new (std::nothrow) nMLight*[count];
        if (!m_lights) {
            *g_log << "[!] "
                   << "Failed to allocate raytracer light array.\n";
            return false;
        }
    }
    nListIterator<nMItem*> it;
    while (nMItem* item = lights.GetNext(it)) {
        auto* light = dynamic_cast<nMLight*>(item);
        if (light && light->IsActive() && m_light_count < count) m_lights[m_light_count++] = light;
    }
    return true;
}

void nRaytracer::SetSettings(const nRaytracerSettings& settings) {
    m_settings = settings;
    nRaytracerSettings& s = m_settings;
    s.GIDirections = ClampInt(s.GIDirections, 0, kMaxGIDirections);
    s.GIBounces = ClampInt(s.GIBounces, 0, kMaxGIBounces);
    s.AASubSamples = ClampInt(s.AASubSamples, 1, kMaxAASubSamples);
    if (!(s.AAThreshold >= 0.0f)) s.AAThreshold = 0.0f;
    const float angle = s.GIConeAngle / 180.0f * 3.1415927f;
    const auto d = static_cast<uint32_t>(s.GIDirections);
    for (nVectorSpread& spread : m_spreads) spread.Build(d, d, angle);
}

void nRaytracer::StartInterlacedSequence() {
    m_field = m_settings.StartField;
    m_previous_field.Clear();
}

const nVectorSpread& nRaytracer::PickSpread() { return m_spreads[Rand(kSpreadCount)]; }

bool nRaytracer::ShouldStop() {
    if (!m_abort && IsStopRequested()) m_abort = 1;
    return m_abort != 0;
}

void nRaytracer::Report(const char* stage, float fraction, int32_t row, const nVector* frame,
                        bool finished) {
    if (!m_progress) return;
    nRaytracerProgress progress;
    progress.raytracer = this;
    progress.stage = stage;
    progress.start_clock = m_start_clock;
    progress.fraction = fraction;
    progress.width = static_cast<int32_t>(m_frame_width);
    progress.row = row;
    progress.frame = frame;
    progress.aborted = m_abort;
    progress.finished = finished ? 1 : 0;
    m_progress(&progress);
}

nVector nRaytracer::TracePrimary(const ViewPlane& plane, float row, float column) {
    const nVector left = plane.left_start + plane.left_step * row;
    const nVector right = plane.right_start + plane.right_step * row;
    const float t = plane.width > 0.0f ? column / plane.width : 0.0f;
    const nVector point = left + (right - left) * t;
    nRayBudget budget{m_settings.GIBounces, m_settings.ReflectionDepth,
                      m_settings.TransmissionDepth};
    nVector colour;
    TraceRay(plane.origin, (point - plane.origin).Normalize(), &colour, budget, nullptr);
    return colour;
}

bool nRaytracer::Trace(nPicture* picture, int32_t width, int32_t height) {
    if (!picture) return false;
    // The frame size is only meaningful while a trace runs.
    struct FrameSizeReset {
        nRaytracer* self;
        ~FrameSizeReset() { self->m_frame_width = self->m_frame_height = 1.0f; }
    } frame_size_reset{this};

    const bool interlace = m_settings.Interlace;
    const bool fields = interlace && m_settings.HalfHeightFields;
    if (interlace && (height & 1) != 0) {
        *g_log << "[!] "
               << "Interlaced frame height must be a multiple of 2.\n";
        return false;
    }
    if (width <= 0 || height <= 0) {
        *g_log << "[!] "
               << "Raytracer frame size " << width << " x " << height << " is not positive.\n";
        return false;
    }
    if (width > kMaxFrameSide || height > kMaxFrameSide) {
        width = width > kMaxFrameSide ? kMaxFrameSide : width;
        height = height > kMaxFrameSide ? kMaxFrameSide : height;
        *g_log << "[*] "
               << "Raytracer frame size held at " << width << " x " << height << ".\n";
    }
    m_frame_width = static_cast<float>(width);
    m_frame_height = static_cast<float>(height);
    const int32_t rows = fields ? height / 2 : height;

    nScene* scene = m_scene.Get();
    nCamera* camera = scene ? AsCamera(scene->GetCurrentCamera()) : nullptr;
    if (!camera) return false;

    if (!picture->Alloc(static_cast<uint32_t>(width), static_cast<uint32_t>(rows), RGBA8))
        return false;
    const size_t pixels = size_t(width) * size_t(rows);
    std::unique_ptr<nVector[]> frame(new (std::nothrow) nVector[pixels]);
    if (!frame) {
        *g_log << "[!] "
               << "Failed to allocate floating point frame buffer.\n";
        return false;
    }

    const uint64_t start = GetClock();
    m_start_clock = static_cast<uint32_t>(start);
    m_primary.ResetRayCount();

    // View plane: the camera's zoom is the distance to a plane two units
    // wide (or high, by the aspect rule).
    float aspect = camera->GetAspectRatio();
    // Only a positive ratio is a ratio; the viewport's (-1) and nonsense
    // alike read as square, so nothing divides by zero.
    if (!(aspect > 0.0f) || !std::isfinite(aspect)) aspect = 1.0f;
    const float w = m_frame_width, h = m_frame_height;
    float sx = 1.0f, sy = 1.0f;
    if (camera->GetAspectRatioRefYAxis())
        sx = (w / h) / aspect;
    else
        sy = (h / aspect) / w;
    const float z = camera->GetZoom();
    const nMatrix4& world = camera->GetWorldMatrix();
    const nVector c0 = nVector(-sx, sy, z).ApplyMatrix(world);
    const nVector c1 = nVector(sx, sy, z).ApplyMatrix(world);
    const nVector c2 = nVector(sx, -sy, z).ApplyMatrix(world);
    const nVector c3 = nVector(-sx, -sy, z).ApplyMatrix(world);
    ViewPlane plane;
    plane.origin = world.GetRow(3, true);
    plane.left_start = c0;
    plane.right_start = c1;
    plane.left_step = (c3 - c0).Div(h);
    plane.right_step = (c2 - c1).Div(h);
    plane.width = w;
    if (fields) {
        // The second field renders the odd lines of the full frame.
        if (!m_field) {
            plane.left_start = plane.left_start + plane.left_step;
            plane.right_start = plane.right_start + plane.right_step;
        }
        plane.left_step = plane.left_step * 2.0f;
        plane.right_step = plane.right_step * 2.0f;
    }

    static const char* const kRendering = "[1/2] - Rendering";
    static const char* const kAntialiasing = "[2/2] - Antialiasing";
    m_abort = 0;
    m_rays_since_stop_check = 0;
    for (int32_t y = 0; y < rows && !ShouldStop(); ++y) {
        for (int32_t x = 0; x < width && !ShouldStop(); ++x)
            frame[size_t(y) * size_t(width) + size_t(x)] =
                TracePrimary(plane, static_cast<float>(y), static_cast<float>(x));
        Report(kRendering, static_cast<float>(y) / static_cast<float>(rows), y, frame.get(), false);
    }

    if (m_settings.Antialias) {
        const float span = fields ? 0.5f : 1.0f;
        const int32_t n = m_settings.AASubSamples;
        const float step = 1.0f / static_cast<float>(n);
        const float jitter = 0.125f / static_cast<float>(n);
        const float threshold = m_settings.AAThreshold;
        for (int32_t y = 1; y < rows - 1 && !ShouldStop(); ++y) {
            for (int32_t x = 1; x < width - 1 && !ShouldStop(); ++x) {
                nVector& pixel = frame[size_t(y) * size_t(width) + size_t(x)];
                const nVector* neighbours[4] = {&pixel - 1, &pixel - width, &pixel + 1,
                                                &pixel + width};
                bool differs = false;
                for (const nVector* neighbour : neighbours)
                    if (RgbDistanceSq(pixel, *neighbour) >= threshold) {
                        differs = true;
                        break;
                    }
                if (!differs) continue;
                nVector sum(0.0f, 0.0f, 0.0f, 0.0f);
                for (int32_t j = 0; j < n; ++j) {
                    const float jy = m_settings.AAJitter ? RandFloat(jitter) : 0.0f;
                    for (int32_t k = 0; k < n; ++k) {
                        const float jx = m_settings.AAJitter ? RandFloat(jitter) : 0.0f;
                        const nVector c = TracePrimary(
                            plane, static_cast<float>(y) + static_cast<float>(j) * span * step + jy,
                            static_cast<float>(x) + static_cast<float>(k) * step + jx);
                        sum.x += Clamp(c.x, 0.0f, 1.0f);
                        sum.y += Clamp(c.y, 0.0f, 1.0f);
                        sum.z += Clamp(c.z, 0.0f, 1.0f);
                        sum.w += 1.0f;
                    }
                }
                const float inv = 1.0f / static_cast<float>(n * n);
                pixel = nVector(sum.x * inv, sum.y * inv, sum.z * inv, sum.w * inv);
            }
            Report(kAntialiasing, static_cast<float>(y) / static_cast<float>(rows), y,
                   frame.get(), false);
        }
    }

    Report(kAntialiasing, 1.0f, rows, frame.get(), true);
    const float elapsed_ms = static_cast<float>(GetClock() - start) / 10.0f;
    if (m_abort) {
        // Half a picture is no picture: nothing is kept, not even a field.
        *g_log << "[*] "
               << "Raytracing aborted after " << elapsed_ms << " ms.\n";
        picture->Clear();
        return false;
    }
    // A trace quicker than the clock's resolution measured nothing to divide by.
    const float rays_per_second =
        elapsed_ms > 0.0f ? static_cast<float>(m_primary.GetRayCount()) * 1000.0f / elapsed_ms
                          : 0.0f;
    *g_log << "Raytracing done. Took " << elapsed_ms << " ms. Ray/s = " << rays_per_second
           << "\n";

    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const nVector& c = frame[size_t(y) * size_t(width) + size_t(x)];
            const uint32_t packed = ChannelByte(c.x) | ChannelByte(c.y) << 8 |
                                    ChannelByte(c.z) << 16 | ChannelByte(c.w) << 24;
            std::memcpy(picture->GetPixelAddress(uint32_t(x), uint32_t(y)), &packed, 4);
        }
    frame.reset();

    if (fields) {
        if (m_previous_field.HasPixels()) {
            if (m_previous_field.GetWidth() != uint32_t(width) ||
                m_previous_field.GetHeight() != uint32_t(rows)) {
                *g_log << "[!] "
                       << "Unexpected frame dimension change during interlaced sequence "
                          "rendering.\n";
                m_previous_field.Clear();
            } else {
                nPicture field(*picture);
                if (!field.HasPixels() ||
                    !picture->Alloc(uint32_t(width), uint32_t(height), RGBA8)) {
                    m_previous_field.Clear();
                    return false;
                }
                const nPicture& even = m_field ? field : m_previous_field;
                const nPicture& odd = m_field ? m_previous_field : field;
                for (uint32_t r = 0; r < uint32_t(rows); ++r) {
                    CopyRow(even, r, *picture, 2 * r);
                    CopyRow(odd, r, *picture, 2 * r + 1);
                }
                m_previous_field.Clear();
            }
        } else {
            if (!m_previous_field.CopyFrom(*picture)) return false;
            picture->Clear();
        }
    }
    m_field = !m_field;
    return true;
}
