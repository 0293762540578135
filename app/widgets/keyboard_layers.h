#pragma once

class QWidget;

namespace pagora::keyboard {

// The keyboard belongs to the top layer of an application view: the screen pushed last, or the sheet
// or dialog open over everything else. Layers mark themselves. While one is on top, a widget beneath
// it that takes the focus (a page refreshing itself, Tab walking out of a dialog, a sheet that closed
// late handing the focus back) passes it on to the layer, and a key sent beneath goes to the layer
// instead. Other windows (file dialogs, menus) keep their own keyboard.

// Marks a direct child of an application view as a layer, or no longer one.
void setLayer(QWidget *widget, bool layer);
// The visible layer on top of a view, or null.
QWidget *topLayer(QWidget *view);
// Gives the keyboard to the top layer of the view: to the widget in it that had it last, else to the
// layer (or its first focusable widget). Nothing happens when the view has no layer.
void focusTopLayer(QWidget *view);

} // namespace pagora::keyboard
