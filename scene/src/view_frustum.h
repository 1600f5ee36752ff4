// The view volume of a view item, for the kinds that cull against it.
#pragma once

struct nFrustum;
class nItem;

// The frustum of a camera view item, in world space; null for a view item
// that has none (nothing is culled then).
const nFrustum* ViewFrustum(nItem* view_item);
