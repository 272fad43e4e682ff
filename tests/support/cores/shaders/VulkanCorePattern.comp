#version 450

// The test core's picture: four mid-tone quadrants inside the frame's size, black around it,
// so that a presenter showing more than the frame shows black.

layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rgba8) uniform writeonly image2D picture;
layout(push_constant) uniform Frame { ivec2 size; } frame;

void main()
{
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(at, imageSize(picture))))
        return;
    vec3 colour = vec3(0.0);
    if (all(lessThan(at, frame.size))) {
        bool right = at.x >= frame.size.x / 2;
        bool bottom = at.y >= frame.size.y / 2;
        if (!bottom)
            colour = right ? vec3(0x20, 0x80, 0x40) : vec3(0x80, 0x40, 0x20);
        else
            colour = right ? vec3(0x60, 0x60, 0x60) : vec3(0x40, 0x20, 0x80);
        colour /= 255.0;
    }
    imageStore(picture, at, vec4(colour, 1.0));
}
