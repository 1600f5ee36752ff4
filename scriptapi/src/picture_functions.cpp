// The Picture family of the script API: pictures scripts create, load and
// save, draw into (fills, pixels, lines, text, convolution, resizing) and
// copy between. Each function reads its arguments and calls one picture
// operation; sizes are checked here, before they reach an allocation.
#include "families.h"
#include "native_values.h"

#include "foundation/log.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"
#include "text/text.h"

#include <cstdint>
#include <new>
#include <vector>

namespace {

using namespace scriptapi;

// Kernels of more weights than a 32 x 32 one are refused.
constexpr int64_t kMaxKernelWeights = 1024;
// Weights times pixels one convolution may cost: a 16 x 16 kernel over a
// million pixels. Beyond that a script call would hold the frame for
// seconds or minutes.
constexpr int64_t kMaxConvolutionWork = int64_t{1} << 28;

SQInteger GetPicture(HSQUIRRELVM vm, SQInteger index, nPicture** picture,
                     bool accept_null = false) {
    return GetObjectArgument(vm, index, kObjectTypePicture, picture, accept_null);
}

// The colour of a Vector argument: red, green, blue, alpha.
struct Color {
    float r, g, b, a;
};
SQInteger GetColorArgument(HSQUIRRELVM vm, SQInteger index, Color* out) {
    nVector value;
    if (SQInteger error = GetVectorArgument(vm, index, &value)) return error;
    *out = {value.x, value.y, value.z, value.w};
    return 0;
}

// The handle owns the picture: it goes with the last reference to it.
SQInteger PictureNew(HSQUIRRELVM vm) {
    nSharedPtr<nPicture> hold(new (std::nothrow) nPicture());
    return ReturnObject(vm, hold.Get(), kObjectTypePicture, true);
}

SQInteger PictureAlloc(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    const int32_t width = Int(vm, 3);
    const int32_t height = Int(vm, 4);
    if (!AcceptPictureSize(width, height, "allocate a picture of"))
        return scriptresult::Bool(vm, false);
    if (SQInteger error = RefuseUnlessPictureFits(vm, picture, uint64_t{4} * width * height))
        return error;
    const bool allocated =
        picture->Alloc(static_cast<uint32_t>(width), static_cast<uint32_t>(height), RGBA8);
    if (SQInteger error = ChargePicture(vm, picture, PixelBytes(picture))) return error;
    return scriptresult::Bool(vm, allocated);
}

// The file's size is known once it is read: a picture that does not fit
// then lets its pixels go.
SQInteger PictureLoadContent(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    const char* path = String(vm, 3);
    const bool loaded = path && picture->LoadContent(path);
    if (SQInteger error = ChargePicture(vm, picture, PixelBytes(picture))) return error;
    return scriptresult::Bool(vm, loaded);
}

SQInteger PictureSaveTGA(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    const char* path = String(vm, 3);
    return scriptresult::Bool(vm, path && SavePictureToTGA(path, *picture));
}

SQInteger PictureGetRect(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    PushRect(vm, picture->GetRect());
    return 1;
}

SQInteger PictureFill(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    Color color{};
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    if (SQInteger error = GetColorArgument(vm, 3, &color)) return error;
    picture->Fill(color.r, color.g, color.b, color.a);
    return 0;
}

SQInteger PictureFillRect(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    Color color{};
    nRect rect;
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    if (SQInteger error = GetColorArgument(vm, 3, &color)) return error;
    if (SQInteger error = GetRectArgument(vm, 4, &rect)) return error;
    picture->Fill(color.r, color.g, color.b, color.a, &rect);
    return 0;
}

// Up to width x height weights of the array, as integers; the rest of the
// kernel stays 0.
std::vector<int32_t> ReadKernel(HSQUIRRELVM vm, SQInteger array, size_t weights) {
    std::vector<int32_t> kernel(weights, 0);
    const SQInteger top = sq_gettop(vm);
    size_t taken = 0;
    sq_pushnull(vm);
    while (taken < weights && SQ_SUCCEEDED(sq_next(vm, array))) {
        kernel[taken++] = Int(vm, -1);
        sq_pop(vm, 2);
    }
    sq_settop(vm, top);
    return kernel;
}

// Kernels of more than 1024 weights are refused with the size, also when
// the product overflows an integer; sides below 1 make no kernel (0 quietly,
// as an empty kernel; negative ones with a line), and so are kernels that
// would cost too much over the picture. A kernel whose weights sum to 0 is
// applied with a divisor of 1.
SQInteger PictureApplyConvolution(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &picture, true)) return error;
    const int32_t width = Int(vm, 3);
    const int32_t height = Int(vm, 4);
    if (width < 0 || height < 0) {
        *g_log << "[!] "
               << "Invalid kernel size (" << width << "x" << height << ").\n";
        return scriptresult::Bool(vm, false);
    }
    const int64_t weights = int64_t{width} * height;
    if (weights > kMaxKernelWeights) {
        *g_log << "[!] "
               << "Convolution kernel too big (" << width << "x" << height
               << "), max 32x32.\n";
        return scriptresult::Bool(vm, false);
    }
    if (!picture || weights == 0) return scriptresult::Bool(vm, false);
    const int64_t pixels = int64_t{picture->GetWidth()} * picture->GetHeight();
    if (pixels * weights > kMaxConvolutionWork) {
        *g_log << "[!] "
               << "Convolution of " << picture->GetWidth() << "x" << picture->GetHeight()
               << " pixels with a " << width << "x" << height << " kernel is too costly.\n";
        return scriptresult::Bool(vm, false);
    }
    const std::vector<int32_t> kernel = ReadKernel(vm, 5, static_cast<size_t>(weights));
    return scriptresult::Bool(vm, picture->ApplyConvolution(static_cast<uint32_t>(width),
                                                            static_cast<uint32_t>(height),
                                                            kernel.data()));
}

// A smooth line clipped so that its 2 x 2 splats stay inside the picture:
// a picture of fewer than three columns or three rows takes none.
SQInteger PictureLine(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    Color color{};
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    if (SQInteger error = GetColorArgument(vm, 7, &color)) return error;
    const float right = static_cast<float>(picture->GetWidth()) - 2.0f;
    const float bottom = static_cast<float>(picture->GetHeight()) - 2.0f;
    if (right <= 0.0f || bottom <= 0.0f) return 0;
    const nRectF clip{0.0f, 0.0f, right, bottom};
    picture->Line(true, Float(vm, 3), Float(vm, 4), Float(vm, 5), Float(vm, 6), color.r, color.g,
                  color.b, color.a, &clip);
    return 0;
}

SQInteger PictureTextRender(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &picture, true)) return error;
    nRect layout;
    if (SQInteger error = GetRectArgument(vm, 3, &layout)) return error;
    const char* text = String(vm, 4);
    if (!picture || !text) return 0;
    nTextStyle style;
    ReadTextParameters(vm, 6, &style);
    style.font = FontNamed(String(vm, 5));
    nRect measured{0, 0, 0, 0};
    MeasureTextBlock(&measured, text, &style, &layout);
    const nRect clip = picture->GetRect();
    nRect drawn{0, 0, 0, 0};
    RenderTextBlock(&drawn, picture, text, &style, &layout, &clip);
    return 0;
}

// A negative side keeps the aspect ratio; the size that gives is held to
// the same bounds as the sides a script names.
SQInteger PictureResize(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    int64_t width = Int(vm, 3);
    int64_t height = Int(vm, 4);
    const int64_t old_width = picture->GetWidth();
    const int64_t old_height = picture->GetHeight();
    if ((width < 0 && height < 0) || !picture->HasPixels() || old_width == 0 || old_height == 0)
        return 0;
    if (width < 0) width = height * old_width / old_height;
    if (height < 0) height = width * old_height / old_width;
    const auto side = [](int64_t value) {
        return static_cast<int32_t>(value < INT32_MAX ? value : INT32_MAX);
    };
    if (!AcceptPictureSize(side(width), side(height), "resize a picture to")) return 0;
    const uint64_t bytes = uint64_t{picture->GetBytesPerPixel()} * static_cast<uint64_t>(width) *
                           static_cast<uint64_t>(height);
    if (SQInteger error = RefuseUnlessPictureFits(vm, picture, bytes)) return error;
    picture->Resize(side(width), side(height));
    return ChargePicture(vm, picture, PixelBytes(picture));
}

// Points outside the picture (and coordinates that are no numbers) plot
// nothing.
SQInteger PictureSetPixel(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    Color color{};
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    if (SQInteger error = GetColorArgument(vm, 5, &color)) return error;
    picture->SetPixel(Float(vm, 3), Float(vm, 4), color.r, color.g, color.b, color.a);
    return 0;
}

// A picture without pixels has no size to divide by: it is sampled at its
// corner, which gives the sampler's colour for what it cannot read.
SQInteger PictureGetPixel(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &picture)) return error;
    const float width = static_cast<float>(picture->GetWidth());
    const float height = static_cast<float>(picture->GetHeight());
    const float u = width > 0.0f ? Float(vm, 3) / width : 0.0f;
    const float v = height > 0.0f ? Float(vm, 4) / height : 0.0f;
    return scriptresult::Vector(vm, nVector::UnpackRGBA8(picture->GetPixel(u, v)));
}

SQInteger PictureBlit(HSQUIRRELVM vm) {
    nPicture* source = nullptr;
    nPicture* destination = nullptr;
    if (SQInteger error = GetPicture(vm, 2, &source)) return error;
    if (SQInteger error = GetPicture(vm, 3, &destination)) return error;
    nPicture::Blit(*source, *destination, nullptr, nullptr, Int(vm, 4));
    return 0;
}

SQInteger PictureBlitRect(HSQUIRRELVM vm) {
    nPicture* source = nullptr;
    nPicture* destination = nullptr;
    nRect source_rect, destination_rect;
    if (SQInteger error = GetPicture(vm, 2, &source)) return error;
    if (SQInteger error = GetPicture(vm, 3, &destination)) return error;
    if (SQInteger error = GetRectArgument(vm, 4, &source_rect)) return error;
    if (SQInteger error = GetRectArgument(vm, 5, &destination_rect)) return error;
    nPicture::Blit(*source, *destination, &source_rect, &destination_rect, Int(vm, 6));
    return 0;
}

} // namespace

void RegisterPictureBindings(HSQUIRRELVM vm) {
    static const nScriptFunctionEntry functions[] = {
        {PictureNew, "PictureNew", "."},
        {PictureAlloc, "PictureAlloc", ".xii"},
        {PictureLoadContent, "PictureLoadContent", ".xs"},
        {PictureSaveTGA, "PictureSaveTGA", ".xs"},
        {PictureGetRect, "PictureGetRect", ".x"},
        {PictureFill, "PictureFill", ".xx"},
        {PictureFillRect, "PictureFillRect", ".xxx"},
        {PictureApplyConvolution, "PictureApplyConvolution", ".xiia"},
        {PictureLine, "PictureLine", ".xnnnnx"},
        {PictureTextRender, "PictureTextRender", ".xxsst"},
        {PictureResize, "PictureResize", ".xii"},
        {PictureSetPixel, "PictureSetPixel", ".xnnx"},
        {PictureGetPixel, "PictureGetPixel", ".xnn"},
        {PictureBlit, "PictureBlit", ".xxi"},
        {PictureBlitRect, "PictureBlitRect", ".xxxxi"},
    };
    RegisterScriptFunctions(vm, functions);
    const nScriptConstantDecl constants[] = {
        {"BlendReplace", kBlitReplace},
        {"BlendCompose", kBlitCompose},
        {"BlendAdd", kBlitAdd},
        {"BlendMultiply", kBlitMultiply},
        {"BlendMultiply2x", kBlitMultiply2x},
        {"BlendAlphaAdd", kBlitAlphaAdd},
        {"BlendAlphaMultiply", kBlitAlphaMultiply},
        {"BlendAlphaMultiply2x", kBlitAlphaMultiply2x},
        {"RgbToAlpha", kBlitRgbToAlpha},
    };
    RegisterScriptConstants(vm, constants);
}
