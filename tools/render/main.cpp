// terrain-render: the viewer's start-up and eight-thread frame path without a
// window. Renders one camera into an off-screen surface (800 x 600 as the
// viewer, or --size) and writes it as a PNG; times frames (--frames); flies along a path of keyframes or
// around an orbit into numbered PNGs or a video (--video, through ffmpeg);
// and puts six headings side by side into a panorama.
// The run's steps live beside this file: options.cpp, scene.cpp,
// picture.cpp, stills.cpp and flights.cpp.
#include "render.h"

#include "frame.h"
#include "map.h"
#include "output.h"
#include "renderer.h"

#include <SDL.h>
// A console tool with its own entry point: not SDL's WinMain shim on Windows.
#undef main

#include <memory>
#include <string>
#include <vector>

namespace {

// The tool's whole run; main adds the guards every tool has (RunTool).
int Run(int argc, char* argv[]) {
    Options o;
    int status = ParseOptions(argc, argv, &o);
    if (status >= 0)
        return status;
    if (!o.joinOut.empty())
        return JoinSegments(TerrainRender, o.joinOut, o.operands);
    VideoKind kind = VideoKind::Unknown;
    VideoSettings settings;
    std::string ffmpeg;
    status = CheckJob(&o, &kind, &settings, &ffmpeg);
    if (status >= 0)
        return status;
    std::vector<Keyframe> keys;
    std::string error;
    bool unreadable = false;
    if (!o.pathFile.empty() && !ReadPath(o.pathFile, &keys, &error, &unreadable, o.altitude))
        return unreadable ? Failure(TerrainRender, error) : UsageError(TerrainRender, error);

    // The maps must be regular files: a FIFO or device would block the loader.
    if (!CheckRegularInput(o.heightPath, &error) || !CheckRegularInput(o.colourPath, &error))
        return Failure(TerrainRender, error);
    SetWork("the maps " + o.heightPath + " and " + o.colourPath);
    if (!LoadMaps(o.heightPath.c_str(), o.colourPath.c_str(), &error, MapLayout::CompactHeights))
        return Failure(TerrainRender, error);
    SetWork("the frames");
    FramePicture.sky = o.sky;
    FramePicture.hazeOn = o.hazeOn;
    FramePicture.haze = o.haze;
    FramePicture.reach = float(o.far);  // within its range: checked with the options
    FramePicture.byDepth = o.byDepth;
    Antialias = int(o.antialias);
    // The frame's size is within the renderer's: checked with the options.
    const int width = int(o.width * o.antialias), height = int(o.height * o.antialias);
    Canvas = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
    if (Canvas == nullptr)
        return Failure(TerrainRender, "cannot create the " + std::to_string(width) + " x " + std::to_string(height) +
                                          " frame: " + SDL_GetError());
    // Freed however the run ends.
    const std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> canvas(Canvas, SDL_FreeSurface);
    Camera still;
    status = ResolveScene(&o, &keys, &still);
    if (status >= 0)
        return status;
    if (!o.geoGiven) {
        still.x = static_cast<float>(o.camera[0]);
        still.y = static_cast<float>(o.camera[1]);
        still.heading = static_cast<float>(o.camera[2]);
        still.pitch = static_cast<float>(o.camera[3]);
        still.eye = static_cast<float>(o.camera[4]);
        if (!o.cameraGiven)
            StartPosition(MapWidth, MapHeight, &still.x, &still.y);  // what the viewer shows first
    }
    still = Aimed(still);

    if (o.Flight())
        status = FlightJob(o, keys, kind, settings, ffmpeg);
    else if (!o.panoramaOut.empty())
        status = Panorama(still, o.panoramaOut);
    else
        status = StillJob(o, still);
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    return RunTool(TerrainRender, Run, argc, argv);
}
