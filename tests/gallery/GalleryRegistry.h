#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <functional>

class QWidget;

namespace vellumark::gallery {

// One picture of the gallery: a view in one state. make() builds the widget
// from small fixtures (it runs once per colour scheme and language, after
// both are set); ready() tells when asynchronous work the view started on
// showing has landed (the gallery waits up to a few seconds for it).
struct GalleryState
{
    QString view;
    QString state;
    std::function<QWidget*()> make;
    std::function<bool(QWidget*)> ready = {};
    // The width to lay the view out at; 0 keeps its size hint.
    int width = 0;
};

class GalleryRegistry
{
public:
    static void add(GalleryState state);
    static QList<GalleryState>& states();
};

// Registers a state when the program starts:
//
//     static const GalleryRegistrar panePlain({"ExampleView", "plain", [] { return new ExampleView; }});
struct GalleryRegistrar
{
    explicit GalleryRegistrar(GalleryState state) { GalleryRegistry::add(std::move(state)); }
};

} // namespace vellumark::gallery
