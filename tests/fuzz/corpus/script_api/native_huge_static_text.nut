// A window with a static text of ten megabytes, composed: the text is
// measured once per glyph, and no further than the input's stop request.
local text = "The quick brown fox jumps over the lazy dog. "
while (text.len() < 10000000) text += text
local ui = SceneGetUI(g_scene)
local window = UIAddWindow(ui, 1, 0, 0, 64, 32)
WindowSetBaseWidget(window, UIAddStaticTextWidget(ui, 2, text, "default"))
UIRender(ui)
