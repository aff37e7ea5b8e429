// The tools' picture and the renderer's view of it.
#include "picture.h"

#include "drone.h"

Picture FlyingPicture() {
    Picture picture;
    picture.sky = FlyingSky;
    picture.hazeOn = true;
    picture.haze.automatic = true;
    // The reach is worked out here and stored as a plain number, so a picture kept while another
    // map is loaded still holds the old map's reach.
    picture.reach = WholeMapReach();
    picture.byDepth = true;
    picture.eyeAbsolute = true;
    return picture;
}

View PictureView(const Picture& picture, float x, float y, float heading, float pitch, float eye, int width, int height,
                 std::vector<uint32_t>* skyRows) {
    View view;
    view.x = x;
    view.y = y;
    view.heading = heading;
    view.pitch = pitch;
    view.eye = eye;
    view.eyeAbsolute = picture.eyeAbsolute;
    view.byDepth = picture.byDepth;
    view.reach = picture.reach;
    view.haze = picture.hazeOn;
    if (picture.hazeOn) {
        // With FlyingPicture's settings this picks FlyingSky's horizon, 0xDCE8F0, and haze.colour
        // is ignored.
        view.hazeColour = picture.haze.automatic ? picture.sky.horizon : picture.haze.colour;
        view.hazeDistance = float(picture.haze.distance);
    }
    view.fromOffMap = true;
    *skyRows = SkyRowColours(picture.sky, pitch, width, height);
    // Taken only after the assignment above, which may move the vector's storage; refilling the
    // same vector for another view can leave this pointer dangling.
    view.sky = skyRows->data();
    return view;
}
