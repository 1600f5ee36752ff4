// The recursive core of the raytracer: a ray's closest hit, the shading of
// the hit (lights with shadows, indirect light, occlusion, transmission and
// reflection) and shadow rays through partly transparent surfaces.
#include "raytracer/raytracer.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "foundation/system.h"
#include "scene/item.h"
#include "scene/light.h"

#include <cmath>

namespace {

constexpr float kOffset = 0.001f;

// Schlick's approximation of the reflected share.
float FresnelSchlick(const nVector& normal, const nVector& direction, float eta) {
    const float r0 = ((1.0f - eta) * (1.0f - eta)) / ((1.0f + eta) * (1.0f + eta));
    const float c = std::fabs(normal.Dot(direction));
    const float k = 1.0f - c;
    return Clamp(r0 + (1.0f - r0) * k * k * k * k * k, 0.0f, 1.0f);
}

// Componentwise on all four components.
nVector Mul4(const nVector& a, const nVector& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}
nVector Add4(const nVector& a, const nVector& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
nVector Scale4(const nVector& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }

// A refractive index that bends nothing where the material's is no index
// at all (0, negative, not a number): dividing by it gives no colour.
float UsableIndex(float index) {
    return index > 0.0f && std::isfinite(index) ? index : 1.0f;
}

} // namespace

nMaterial* nRaytracer::HitMaterial(const nBIHRayQuery& query) const {
    nGeometry* geometry = query.hit_geometry;
    nMaterial* material = nullptr;
    if (geometry && query.hit_polygon >= 0 &&
        uint32_t(query.hit_polygon) < geometry->GetPolygonCount()) {
        const int16_t index = geometry->GetPolygons()[query.hit_polygon].material;
        if (index >= 0) material = geometry->GetMaterialFromIndex(uint32_t(index));
    }
    return material ? material : m_default_material.Get();
}

void nRaytracer::TraceRay(const nVector& origin, const nVector& direction, nVector* out,
                          nRayBudget& budget, nRaytracerHit* parent) {
    if (++m_rays_since_stop_check >= kRaysPerStopCheck) {
        m_rays_since_stop_check = 0;
        ShouldStop();
    }
    // An aborted trace keeps nothing it traces.
    if (m_abort) {
        *out = nVector(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    nRaytracerHit hit;
    hit.query.Reset(true);
    hit.medium_index = parent ? parent->medium_index : 1.0f;
    m_primary.RayQuery(&hit.query, origin, direction, 0.0f);
    nScene* scene = m_scene.Get();
    if (!hit.query.hit || !hit.query.hit_item) {
        *out = scene ? scene->GetBackgroundColour() : nVector(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    hit.point = origin + direction * hit.query.hit_distance;
    hit.material = HitMaterial(hit.query);
    nVector normal = GetShadingNormal(hit, 0);
    hit.query.hit_item->GetWorldMatrix().RotateVectors(&normal, &normal, 1);
    hit.normal = hit.query.back_face ? normal.Negate() : normal;
    ShadeHit(hit, out, budget);
}

float nRaytracer::TraceShadowRay(const nVector& origin, const nVector& direction, float distance,
                                 int32_t depth) {
    nBIHRayQuery query;
    if (!m_settings.TransparentShadows) {
        query.Reset(false);
        m_shadow.Query(&query, origin, direction, distance);
        return query.hit && query.hit_distance > 0.0f ? 0.0f : 1.0f;
    }
    // Each surface passed costs one level; the loop keeps the stack flat.
    float transmitted = 1.0f;
    nVector from = origin;
    for (; depth > 0; --depth) {
        query.Reset(true);
        m_shadow.Query(&query, from, direction, distance);
        if (!query.hit || query.hit_distance <= 0.0f) return transmitted;
        nRaytracerHit hit;
        hit.query = query;
        hit.material = HitMaterial(query);
        hit.point = from + direction * query.hit_distance;
        const float f = GetMaterialFactor(hit);
        if (f == 1.0f) return 0.0f;
        const nVector next = from + direction * (query.hit_distance + kOffset);
        distance -= VectorDist(next, from);
        transmitted *= 1.0f - f;
        from = next;
        // Past the light: nothing more lies between.
        if (!(distance > 0.0f)) return transmitted;
    }
    return transmitted;
}

void nRaytracer::ShadeHit(nRaytracerHit& hit, nVector* out, nRayBudget& budget) {
    nMaterial* material = hit.material ? hit.material : m_default_material.Get();
    nItem* item = hit.query.hit_item;
    nScene* scene = m_scene.Get();
    const nVector& n = hit.normal;
    const nVector& d = hit.query.direction;
    const nVector& p = hit.point;
    const bool fixed = material && material->HasFlag(kMaterialFixedFunction);

    float opacity = fixed ? GetMaterialFactor(hit) : GetMaterialChannel(hit, kShaderChannelOpacity).x;
    if (item) opacity *= item->GetAlpha();

    nVector surface(0.0f, 0.0f, 0.0f, 1.0f);
    const nVector offset_point = p + n * kOffset;
    if (opacity > (material ? material->GetAlphaThreshold() : 0.0f)) {
        const float glossiness = fixed || !material
                                     ? (material ? material->GetGlossiness() : 0.0f)
                                     : GetMaterialChannel(hit, kShaderChannelGlossiness).x;
        nVector diffuse_light(0.0f, 0.0f, 0.0f, 1.0f);
        nVector specular_light(0.0f, 0.0f, 0.0f, 1.0f);
        for (uint32_t i = 0; i < m_light_count; ++i) {
            nMLight* managed = m_lights[i];
            if (!managed) continue;
            nLight* light = managed->GetLight();
            float shadow = 1.0f;
            if (m_settings.Shadows && light->GetShadow() != kShadowNone) {
                const nMatrix4& world = light->GetWorldMatrix();
                const nVector to_light =
                    light->GetType() == kLightParallel
                        ? world.GetRow(2, true).Negate() * light->GetClipDistance()
                        : world.GetRow(3, true) - offset_point;
                if (n.Dot(to_light) > 0.0f) {
                    const float length = to_light.Len();
                    const nVector direction =
                        length > 0.0f ? to_light * (1.0f / length) : nVector(0.0f, 0.0f, 0.0f);
                    shadow =
                        TraceShadowRay(offset_point, direction, length, m_settings.ShadowDepth);
                    if (shadow == 0.0f) continue;
                }
            }
            float diffuse = 0.0f, specular = 0.0f;
            if (!light->ComputeLighting(p, n, &diffuse, &specular, &d, glossiness, false, false))
                continue;
            // The factors already carry the intensities; they enter again here,
            // as the light model has always been lit.
            diffuse_light = Add4(diffuse_light,
                                 Scale4(light->GetDiffuse(),
                                        light->GetDiffuseIntensity() * diffuse * shadow));
            specular_light = Add4(specular_light,
                                  Scale4(light->GetSpecular(),
                                         light->GetSpecularIntensity() * specular * shadow));
        }

        nVector gathered(0.0f, 0.0f, 0.0f, 1.0f);
        nVector ambient(0.0f, 0.0f, 0.0f, 1.0f);
        if (m_settings.GlobalIllum && budget.gi > 0) {
            --budget.gi;
            const nVectorSpread& spread = PickSpread();
            const nMatrix3 basis = nMatrix3::FromDirection(n);
            if (spread.GetCount() > 0) {
                nVector sum(0.0f, 0.0f, 0.0f, 0.0f);
                for (uint32_t k = 0; k < spread.GetCount(); ++k) {
                    const nVector direction = spread.GetDirections()[k].ApplyRotationMatrix(basis);
                    nRayBudget gi_budget{budget.gi, 0, 0};
                    nVector c;
                    TraceRay(offset_point, direction, &c, gi_budget, nullptr);
                    sum = Add4(sum, c);
                }
                gathered = Scale4(sum, 1.0f / static_cast<float>(spread.GetCount()));
            }
        } else if (!m_settings.GlobalIllum || m_settings.AmbientWithGI) {
            if (scene) ambient = Scale4(scene->GetAmbientColour(), scene->GetAmbientIntensity());
        }

        float occlusion = 1.0f;
        if (opacity >= 1.0f && m_settings.Occlusion) {
            const nVectorSpread& spread = PickSpread();
            const nMatrix3 basis = nMatrix3::FromDirection(n);
            const float reach = m_settings.AODistance;
            float sum = 0.0f;
            for (uint32_t k = 0; k < spread.GetCount(); ++k) {
                const nVector direction = spread.GetDirections()[k].ApplyRotationMatrix(basis);
                nBIHRayQuery query;
                query.Reset(true);
                m_primary.RayQuery(&query, p + direction * kOffset, direction, reach);
                if (query.hit && query.hit_distance > 0.0f)
                    sum += 1.0f - Clamp(reach > 0.0f ? query.hit_distance / reach : 1.0f, 0.0f,
                                        1.0f);
            }
            if (sum > 0.0f) occlusion = 1.0f - sum / static_cast<float>(spread.GetCount());
            occlusion = Clamp(occlusion, 0.0f, 1.0f);
        }

        nVector cd, cs, ce;
        if (fixed) {
            cd = SampleTextureStage(hit, kChannelDiffuse);
            cs = SampleTextureStage(hit, kChannelSpecular);
            ce = SampleTextureStage(hit, kChannelSelfIllum);
            const nTextureStage* lightmap = material->GetChannelStage(kChannelLightmap, false);
            if (lightmap && lightmap->active) {
                const nVector l = SampleTextureStage(hit, kChannelLightmap);
                cd = Mul4(cd, l);
                cs = Mul4(cs, l);
            } else if (material->HasFlag(kMaterialVertexColor)) {
                const nVector l = GetShadingNormal(hit, 1);
                cd = Mul4(cd, l);
                cs = Mul4(cs, l);
            }
            const nTextureStage* reflection = material->GetChannelStage(kChannelReflection, false);
            if (reflection && reflection->IsActiveWithTexture()) {
                const nVector r = SampleTextureStage(hit, kChannelReflection);
                if (reflection->op == kStageOperatorMultiply)
                    cd = Mul4(cd, r);
                else if (reflection->op == kStageOperatorNone || reflection->op == kStageOperatorAdd)
                    cd = Add4(cd, r);
            }
        } else {
            cd = GetMaterialChannel(hit, kShaderChannelDiffuse);
            cs = GetMaterialChannel(hit, kShaderChannelSpecular);
            ce = GetMaterialChannel(hit, kShaderChannelConstant);
        }
        const nVector lit = Add4(Add4(ambient, gathered), diffuse_light);
        surface = Scale4(Add4(Add4(Mul4(cd, lit), Mul4(cs, specular_light)), ce),
                         opacity * occlusion);
    }

    const float ni = hit.medium_index;
    const float index = UsableIndex(material ? material->GetIndexOfRefraction() : 1.0f);
    const float nt = index == ni ? 1.0f : index;
    const float eta = ni / nt;
    float weight = opacity;
    const bool additive = material && material->HasFlag(kMaterialAdditive);
    if ((opacity < 1.0f || additive) && budget.reflections != 0 && budget.transmissions != 0) {
        if (m_settings.Fresnel) weight = FresnelSchlick(n.FaceAgainst(d), d, eta);
        const nVector facing = n.Dot(d) >= 0.0f ? n.Negate() : n;
        const float c1 = std::fabs(facing.Dot(d));
        const float k = 1.0f - eta * eta * (1.0f - c1 * c1);
        nVector refracted;
        if (k < 0.0f) {
            weight = 1.0f;
        } else {
            const float c2 = std::sqrt(k);
            refracted = (d * eta + facing * (eta * c1 - c2)).Normalize();
        }
        if (1.0f - weight > 0.0f) {
            --budget.transmissions;
            hit.medium_index = nt;
            nVector transmitted;
            TraceRay(p + refracted * kOffset, refracted, &transmitted, budget, &hit);
            hit.medium_index = ni;
            ++budget.transmissions;
            // The surface colour already carries the opacity: without Fresnel
            // the opaque share counts twice, as surfaces have always looked.
            surface = additive ? Add4(surface, transmitted)
                               : Add4(Scale4(surface, weight), Scale4(transmitted, 1.0f - weight));
        }
    }

    const float reflectivity = material ? material->GetReflection() : 0.0f;
    if (m_settings.Reflections && reflectivity > 0.0f && budget.reflections != 0 &&
        budget.transmissions != 0 && weight > 0.0f) {
        --budget.reflections;
        const nVector facing = n.FaceAgainst(d).Normalize();
        const nVector reflected = d + facing * (2.0f * std::fabs(facing.Dot(d)));
        hit.medium_index = nt;
        nVector mirrored;
        TraceRay(p + reflected * kOffset, reflected, &mirrored, budget, &hit);
        hit.medium_index = ni;
        surface = Add4(surface, Scale4(mirrored, reflectivity * weight));
        ++budget.reflections;
    }

    *out = nVector(Clamp(surface.x, 0.0f, 1.0f), Clamp(surface.y, 0.0f, 1.0f),
                   Clamp(surface.z, 0.0f, 1.0f), 1.0f);
}
