// Material values at a hit without the GPU: shader-map channels evaluated
// from their block graphs, texture-stage samples, the opacity factor, the
// shading normal and the vertex colour, all interpolated over the hit fan
// triangle.
#include "raytracer/raytracer.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"
#include "scene/camera.h"
#include "scene/item.h"

#include <cmath>

namespace {

// The three corners of the hit fan triangle and their weights; none when the
// hit names a polygon or triangle the geometry does not have.
struct nHitCorners {
    bool valid = false;
    uint32_t corner[3] = {0, 0, 0};
    float weight[3] = {0.0f, 0.0f, 0.0f};

    explicit nHitCorners(const nBIHRayQuery& query) {
        const nGeometry* geometry = query.hit_geometry;
        if (!geometry || query.hit_polygon < 0 || query.hit_triangle < 0) return;
        const uint32_t polygon = uint32_t(query.hit_polygon);
        if (polygon >= geometry->GetPolygonCount()) return;
        const int32_t first = geometry->GetPolygonFirstBinding(polygon);
        const int32_t corners = geometry->GetPolygons()[polygon].corner_count;
        const int64_t last = int64_t(first) + query.hit_triangle + 2;
        if (first < 0 || query.hit_triangle + 2 >= corners || last >= geometry->GetBindingCount())
            return;
        // The query's weights belong to the triangle's second, third and
        // first corner.
        corner[0] = uint32_t(first);
        corner[1] = uint32_t(first + query.hit_triangle + 1);
        corner[2] = uint32_t(last);
        weight[0] = query.weights[2];
        weight[1] = query.weights[0];
        weight[2] = query.weights[1];
        valid = true;
    }

    // A per-corner attribute, all four components.
    nVector Interpolate(const nVector* values) const {
        nVector out(0.0f, 0.0f, 0.0f, 0.0f);
        for (int i = 0; i < 3; ++i) {
            const nVector& v = values[corner[i]];
            out.x += v.x * weight[i];
            out.y += v.y * weight[i];
            out.z += v.z * weight[i];
            out.w += v.w * weight[i];
        }
        return out;
    }
    // One of the two vectors a corner has in a table of pairs.
    nVector InterpolatePair(const nVector* pairs, int which) const {
        nVector out(0.0f, 0.0f, 0.0f, 1.0f);
        for (int i = 0; i < 3; ++i)
            out.AddInPlace(pairs[2 * size_t(corner[i]) + size_t(which)].Scale(weight[i]));
        return out;
    }
    nVector InterpolateUV(const float* uv) const {
        float u = 0.0f, v = 0.0f;
        for (int i = 0; i < 3; ++i) {
            u += uv[2 * size_t(corner[i])] * weight[i];
            v += uv[2 * size_t(corner[i]) + 1] * weight[i];
        }
        return {u, v, 0.0f, 0.0f};
    }
};

// The UV set of a channel when the geometry has it.
const float* UVSet(const nGeometry* geometry, int32_t channel) {
    if (!geometry || channel < 0 || channel >= geometry->GetUVSetCount()) return nullptr;
    return geometry->GetUVSet(channel);
}

// The fractional part in 0..1 (a negative number's plus 1); what is no
// number reads as 0.
float Wrap(float value) {
    if (!std::isfinite(value)) return 0.0f;
    const float f = value - std::trunc(value);
    return value < 0.0f ? f + 1.0f : f;
}

float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

// What a block computes stays a number: a division by zero, the power of a
// negative base or the sine of infinity read as 0 downstream.
nVector FiniteVector(const nVector& v) {
    return {Finite(v.x), Finite(v.y), Finite(v.z), Finite(v.w)};
}

float Get(const nVector& v, int32_t index) {
    const float c[4] = {v.x, v.y, v.z, v.w};
    return c[index];
}

nCamera* CurrentCamera(nScene* scene) {
    return scene ? AsCamera(scene->GetCurrentCamera()) : nullptr;
}

// The transpose of the basis whose Z axis is the ray: the ray's view.
nMatrix3 RayView(const nVector& direction) {
    return nMatrix3::FromDirection(direction).GetTransposed();
}

} // namespace

nVector nRaytracer::GetMaterialChannel(const nRaytracerHit& hit, int32_t channel) {
    const nMaterial* material = hit.material;
    if (material && material->GetShaderMap() && channel >= 0 && channel < kShaderChannelCount) {
        if (const nShaderBlock* root = material->GetShaderMap()->GetRoot(channel)) {
            nShaderBlockValue value;
            // A root that gives no value gives the channel its default too.
            if (EvaluateShaderBlock(hit, root, &value) && value.kind != nShaderBlockValue::kNone)
                return value.vector;
        }
    }
    switch (channel) {
    case kShaderChannelNormal: return {0.0f, 0.0f, 1.0f, 1.0f};
    case kShaderChannelDiffuse: return material ? material->GetDiffuse() : nVector(1, 1, 1, 1);
    case kShaderChannelModulate: return {1.0f, 1.0f, 1.0f, 1.0f};
    case kShaderChannelSpecular: return material ? material->GetSpecular() : nVector(1, 1, 1, 1);
    case kShaderChannelGlossiness:
        return {material ? material->GetGlossiness() : 0.0f, 0.0f, 0.0f, 1.0f};
    case kShaderChannelConstant: return {0.0f, 0.0f, 0.0f, 1.0f};
    case kShaderChannelOpacity: return {1.0f, 0.0f, 0.0f, 1.0f};
    default: return {-1.0f, -1.0f, -1.0f, -1.0f};
    }
}

bool nRaytracer::EvaluateShaderBlock(const nRaytracerHit& hit, const nShaderBlock* block,
                                     nShaderBlockValue* out) {
    m_block_evaluations = 0;
    return EvaluateBlock(hit, block, out, 0);
}

bool nRaytracer::EvaluateBlock(const nRaytracerHit& hit, const nShaderBlock* block,
                               nShaderBlockValue* out, int32_t depth) {
    if (!block) return true;
    // Shared blocks are evaluated once per consumer: a graph that shares
    // much could otherwise ask for more work than there is time.
    if (depth >= kMaxBlockDepth || ++m_block_evaluations > kMaxBlockEvaluations) return false;
    nShaderBlockValue in[nShaderBlock::kMaxInputs];
    const int32_t inputs = block->GetInputCount();
    for (int32_t i = 0; i < inputs && i < nShaderBlock::kMaxInputs; ++i)
        if (!EvaluateBlock(hit, block->GetInput(i), &in[i], depth + 1)) return false;
    const nVector& a = in[0].vector;
    const nVector& b = in[1].vector;
    const nVector& c = in[2].vector;
    nItem* item = hit.query.hit_item;
    const nGeometry* geometry = hit.query.hit_geometry;
    const nMaterial* material = hit.material;
    auto vector = [out](const nVector& v) { out->SetVector(FiniteVector(v)); };

    switch (block->GetKind()) {
    case kBlockGeometryVertex:
        if (item) vector(hit.point.ApplyMatrix(item->GetInverseWorldMatrix()));
        break;
    case kBlockGeometryNormal: {
        const nHitCorners corners(hit.query);
        if (corners.valid && geometry->GetVertexNormals()) {
            nVector n = corners.Interpolate(geometry->GetVertexNormals());
            n.w = 1.0f;
            vector(n);
        }
        break;
    }
    case kBlockGeometryUV: {
        const nHitCorners corners(hit.query);
        const auto* uv_block = static_cast<const nGeometryUVShaderBlock*>(block);
        const float* uv = corners.valid ? UVSet(geometry, uv_block->GetChannel()) : nullptr;
        if (uv) vector(corners.InterpolateUV(uv));
        break;
    }
    case kBlockGeometryVertexColor: {
        const nHitCorners corners(hit.query);
        if (corners.valid && geometry->GetColours()) {
            nVector colour = corners.Interpolate(geometry->GetColours());
            colour.w = 1.0f;
            vector(colour);
        }
        break;
    }
    case kBlockTexture:
        out->SetTexture(static_cast<const nTextureShaderBlock*>(block)->GetTexture());
        break;
    case kBlockSampler2d:
        // The wrap flags are not consulted: coordinates always repeat.
        if (in[0].kind == nShaderBlockValue::kTexture && in[0].texture) {
            nVector sample;
            in[0].texture->SampleBilinear(Wrap(b.x), Wrap(b.y), sample);
            vector(sample);
        } else {
            vector({0.0f, 0.0f, 0.0f, 1.0f});
        }
        break;
    case kBlockConstant: vector(static_cast<const nConstantShaderBlock*>(block)->GetValue()); break;
    case kBlockColor: vector(static_cast<const nColorShaderBlock*>(block)->GetColor()); break;
    case kBlockMaterialParam:
        if (!material) break;
        switch (static_cast<const nMaterialParamShaderBlock*>(block)->GetParameter()) {
        case 0: vector(material->GetDiffuse()); break;
        case 1: vector(material->GetSpecular()); break;
        case 2: vector(material->GetSelfIllumination()); break;
        case 3: vector(material->GetAmbient()); break;
        case 4: vector({material->GetGlossiness(), 0.0f, 0.0f, 1.0f}); break;
        case 5: vector({material->GetOpacity(), 0.0f, 0.0f, 1.0f}); break;
        default: break;
        }
        break;
    case kBlockViewVector: vector(hit.query.direction); break;
    case kBlockNormalViewMatrix:
        if (item) out->SetMatrix3(RayView(hit.query.direction).Mul(item->GetRotationMatrix()));
        break;
    case kBlockNormalMatrix:
        if (item) out->SetMatrix3(item->GetRotationMatrix());
        break;
    case kBlockModelViewMatrix:
        if (item) {
            nMatrix4 view = RayView(hit.query.direction).AsMatrix4();
            view.m[3] = -hit.query.origin.x;
            view.m[7] = -hit.query.origin.y;
            view.m[11] = -hit.query.origin.z;
            out->SetMatrix4(view.Mul(item->GetWorldMatrix()));
        }
        break;
    case kBlockModelMatrix:
        if (item) out->SetMatrix4(item->GetWorldMatrix());
        break;
    case kBlockMix: vector(a.Scale(c.x) + b.Scale(1.0f - c.x)); break;
    case kBlockAdd: vector(a + b); break;
    case kBlockSub: vector(a - b); break;
    case kBlockMul: {
        const int32_t ka = in[0].kind, kb = in[1].kind;
        using V = nShaderBlockValue;
        if (ka == V::kVector && kb == V::kVector)
            vector(a.MultiplyByVector(b));
        else if (ka == V::kMatrix3 && kb == V::kMatrix3)
            out->SetMatrix3(in[0].matrix3.Mul(in[1].matrix3));
        else if (ka == V::kMatrix4 && kb == V::kMatrix4)
            out->SetMatrix4(in[0].matrix4.Mul(in[1].matrix4));
        else if (ka == V::kVector && kb == V::kMatrix3)
            vector(a.ApplyRotationMatrix(in[1].matrix3));
        else if (ka == V::kMatrix3 && kb == V::kVector)
            vector(b.ApplyRotationMatrix(in[0].matrix3));
        else if (ka == V::kVector && kb == V::kMatrix4)
            vector(a.ApplyMatrix(in[1].matrix4));
        else if (ka == V::kMatrix4 && kb == V::kVector)
            vector(b.ApplyMatrix(in[0].matrix4));
        break;
    }
    case kBlockDiv: vector(a.DivideByVector(b)); break;
    case kBlockDot: vector({a.Dot(b), 0.0f, 0.0f, 1.0f}); break;
    case kBlockCross: vector(a.Cross(b)); break;
    case kBlockClamp:
        vector({Clamp(a.x, b.x, c.x), Clamp(a.y, b.y, c.y), Clamp(a.z, b.z, c.z),
                Clamp(a.w, b.w, c.w)});
        break;
    case kBlockNormalize: vector(a.Normalize()); break;
    case kBlockSwizzle: {
        const auto* swizzle = static_cast<const nSwizzleShaderBlock*>(block);
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t selector = swizzle->GetSelector(i);
            if (selector >= 1 && selector <= 4) v[i] = Get(a, selector - 1);
        }
        vector({v[0], v[1], v[2], v[3]});
        break;
    }
    case kBlockBuild: {
        const auto* build = static_cast<const nBuildShaderBlock*>(block);
        float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t selector = build->GetSelector(i);
            if (selector == 1)
                v[i] = 1.0f;
            else if (selector >= 2 && selector <= 5)
                v[i] = Get(in[i].vector, selector - 2);
        }
        vector({v[0], v[1], v[2], v[3]});
        break;
    }
    case kBlockSinus: vector({std::sin(a.x), 0.0f, 0.0f, 1.0f}); break;
    case kBlockCosinus: vector({std::cos(a.x), 0.0f, 0.0f, 1.0f}); break;
    case kBlockPow: vector({std::pow(a.x, b.x), 0.0f, 0.0f, 1.0f}); break;
    case kBlockAbs:
        if (in[0].kind == nShaderBlockValue::kVector) vector(a.Abs());
        break;
    case kBlockUnpackColorToVector:
        vector({(a.x - 0.5f) * 2.0f, (a.y - 0.5f) * 2.0f, (a.z - 0.5f) * 2.0f, 1.0f});
        break;
    case kBlockPackVectorToColor:
        vector({(a.x + 1.0f) * 0.5f, (a.y + 1.0f) * 0.5f, (a.z + 1.0f) * 0.5f, 1.0f});
        break;
    case kBlockClock:
        vector({m_engine ? static_cast<float>(m_engine->GetEngineTime()) / 10000.0f : 0.0f, 0.0f,
                0.0f, 1.0f});
        break;
    default:
        // Skinning, tangent frames, render buffers, screen UV and the
        // viewport have no meaning off the GPU.
        break;
    }
    return true;
}

nVector nRaytracer::SampleTextureStage(const nRaytracerHit& hit, int32_t stage_channel) {
    const nMaterial* material = hit.material;
    if (!material) return {1.0f, 1.0f, 1.0f, 1.0f};
    const nTextureStage* stage = material->GetChannelStage(stage_channel, false);
    const nGeometry* geometry = hit.query.hit_geometry;
    if (stage && stage->IsActiveWithTexture() && geometry) {
        float u = 0.0f, v = 0.0f;
        switch (stage->uv_source) {
        case kUVSourceUVMap: {
            const nHitCorners corners(hit.query);
            const float* uv = corners.valid ? UVSet(geometry, stage->uv_map_index) : nullptr;
            if (uv) {
                const nVector pair = corners.InterpolateUV(uv);
                u = pair.x;
                v = pair.y;
            }
            break;
        }
        case kUVSourceLocalNormal: {
            nVector n = hit.normal;
            if (nCamera* camera = CurrentCamera(m_scene.Get()))
                n = n.ApplyRotationMatrix(camera->GetInverseWorldMatrix().AsMatrix3());
            u = n.x * 0.5f + 0.5f;
            v = n.y * 0.5f + 0.5f;
            break;
        }
        case kUVSourceFrontMap: {
            nVector screen(0.0f, 0.0f, 0.0f);
            if (nCamera* camera = CurrentCamera(m_scene.Get()))
                camera->ProjectPoint(hit.point, &screen, false);
            const float ratio = m_frame_width > 0.0f ? m_frame_height / m_frame_width : 1.0f;
            u = (screen.x - 0.5f) * ratio + 0.5f;
            v = screen.y;
            break;
        }
        default: break;
        }
        nVector uv = nVector(u, v, 0.0f, 1.0f).ApplyMatrix(stage->uv_matrix);
        uv.x = stage->wrap_u ? Wrap(uv.x) : Finite(uv.x);
        uv.y = stage->wrap_v ? Wrap(uv.y) : Finite(uv.y);
        return nVector::UnpackRGBA8(stage->texture->GetPixel(uv.x, uv.y));
    }
    switch (stage_channel) {
    case kChannelDiffuse: return material->GetDiffuse();
    case kChannelSpecular: return material->GetSpecular();
    case kChannelSelfIllum: return material->GetSelfIllumination();
    default: return {1.0f, 1.0f, 1.0f, 1.0f};
    }
}

float nRaytracer::GetMaterialFactor(const nRaytracerHit& hit) {
    const nMaterial* material = hit.material;
    if (!material) return 1.0f;
    float a = 1.0f;
    const nTextureStage* stage = material->GetChannelStage(kChannelOpacity, false);
    if (stage && stage->IsActiveWithTexture()) {
        const nVector sample = SampleTextureStage(hit, kChannelOpacity);
        const nTexture* texture = stage->texture.Get();
        // A video carries no alpha: its brightness is the opacity.
        if (texture->HasPixels() && texture->GetStreamInterface())
            a = (sample.x + sample.y + sample.z) / 3.0f;
        else
            a = sample.w;
    }
    return material->GetOpacity() * a;
}

nVector nRaytracer::GetShadingNormal(const nRaytracerHit& hit, int32_t mode) {
    const nGeometry* geometry = hit.query.hit_geometry;
    const nHitCorners corners(hit.query);
    if (mode == 1) {
        if (corners.valid && geometry->GetColours())
            return corners.Interpolate(geometry->GetColours());
        return {1.0f, 1.0f, 1.0f, 1.0f};
    }
    nVector face(0.0f, 0.0f, 1.0f);
    if (geometry && geometry->GetPolygonNormals() && hit.query.hit_polygon >= 0 &&
        uint32_t(hit.query.hit_polygon) < geometry->GetPolygonCount())
        face = geometry->GetPolygonNormals()[hit.query.hit_polygon];
    const nMaterial* material = hit.material;
    if (!material || !material->HasFlag(kMaterialSmoothing | kMaterialNormalMapTangent))
        return face;
    nVector n = face;
    if (corners.valid && geometry->GetVertexNormals())
        n = corners.Interpolate(geometry->GetVertexNormals()).Normalize();
    const nTextureStage* stage = material->GetChannelStage(kChannelNormal, false);
    if (!stage || !stage->IsActiveWithTexture()) return n;
    const nVector s = SampleTextureStage(hit, kChannelNormal);
    const float r = 2.0f * s.x - 1.0f, g = 2.0f * s.y - 1.0f, b = 2.0f * s.z - 1.0f;
    if (material->HasFlag(kMaterialNormalMapTangent)) {
        nVector t(0.0f, 0.0f, 0.0f), bt(0.0f, 0.0f, 0.0f);
        if (corners.valid && geometry->GetVertexTangents()) {
            t = corners.InterpolatePair(geometry->GetVertexTangents(), 0).Normalize();
            bt = corners.InterpolatePair(geometry->GetVertexTangents(), 1).Normalize();
        }
        return (t.Scale(r) + bt.Scale(g) + n.Scale(b)).Normalize();
    }
    // A map in the geometry's own space, blue up.
    return nVector(r, b, g).Normalize();
}
