// A dialog built anew again and again on the scene's UI layer: each one's
// widgets go with its window, a handler holds its own widget's handle, and
// widgets made and dropped unattached go with their last handle.
local ui = SceneGetUI(g_scene);
local window = null;
local label = null;
for (local frame = 0; frame < 40; frame++) {
    if (window) UIDeleteWindow(ui, window);
    window = UIAddWindow(ui, 1, 20, 20, 300, 200);
    local root = UIAddVerticalSizerWidget(ui, 1);
    label = UIAddStaticTextWidget(ui, 2, "Frame " + frame, "Default");
    SizerAddWidget(root, label);
    local row = UIAddHorizontalSizerWidget(ui, 3);
    local ok = UIAddStaticTextWidget(ui, 4, "OK", "Default");
    WidgetSetEventHandlerWithContext(ok, EventLeftMouseClick, { widget = ok },
        function(e, t) { TextSetText(widget, "pressed"); });
    SizerAddWidget(row, ok);
    SizerAddWidget(row, UIAddCheckWidget(ui, 5, "Sound", "Default", frame % 2 == 0));
    local hidden = UIAddBitmapWidget(ui, 6, "missing.tga");
    WidgetSetHidden(hidden, true);
    SizerAddWidget(row, hidden);
    SizerAddWidget(root, row);
    local box = UIAddContainerWidget(ui, 7);
    ContainerAddWidget(box, UIAddSpacerWidget(ui, 8), 0, 0, 10, 10);
    SizerAddWidget(root, box);
    WindowSetBaseWidget(window, root);
    UIAddCanvasWidget(ui, 9, 8, 8);
    UIAddStaticTextWidget(ui, 10, "never shown", "Default");
    WindowForceLayout(window);
}
local old = label;
UIDeleteWindow(ui, window);
try { TextSetText(old, "gone"); } catch (e) { print(e); }
