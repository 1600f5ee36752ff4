/*
 * Fetches a view item's frustum through AsCamera, returning a pointer rather than a copy.
 */
#include "view_frustum.h"

#include "scene/camera.h"

const nFrustum* ViewFrustum(nItem* view_item) {
    nCamera* camera = AsCamera(view_item);
    return camera ? &camera->GetFrustum() : nullptr;
}
