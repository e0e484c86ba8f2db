#pragma once

namespace vellumark {

// Which rules of the scene-change scan made a pick: those of text slides
// (a slide with new words) or those of other pictures (a new stable scene,
// or the longest interval passed). The window scan of phase 2 treats them
// differently.
enum class SceneChangeRoute { textSlide, visual };

// A time at which a screenshot is due, and the route that picked it.
struct ScenePick
{
    double timeSeconds = 0;
    SceneChangeRoute route = SceneChangeRoute::visual;

    bool operator==(const ScenePick&) const = default;
};

} // namespace vellumark
