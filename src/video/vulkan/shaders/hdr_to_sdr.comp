#version 450
// HDR pictures onto an SDR swapchain: linear scRGB or ST 2084 (PQ) to nits, scaled by paper
// white and exposure, through a filmic curve, encoded as sRGB.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D inputImage;
// The intermediate image it writes is half-float RGBA; the declared format matches it.
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D outputImage;

layout(push_constant) uniform PushConstants {
    float maxInputNits;
    float paperWhiteNits;
    uint inputColorSpace; // 0: linear scRGB, otherwise HDR10 PQ
    float exposure;
    uint imageWidth;      // 0: the input image's own size
    uint imageHeight;
} pc;

vec3 pqDecode(vec3 encoded)
{
    const float c1 = 0.8359375;
    const float c2 = 18.8515625;
    const float c3 = 18.6875;
    vec3 p = pow(max(encoded, vec3(0.0)), vec3(0.012683313));
    return 10000.0 * pow(max(p - c1, vec3(0.0)) / (c2 - c3 * p), vec3(6.277395));
}

vec3 acesFilmic(vec3 x)
{
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

vec3 linearToSrgb(vec3 c)
{
    vec3 low = c * 12.92;
    vec3 high = 1.055 * pow(c, vec3(0.41666666)) - 0.055;
    return clamp(mix(high, low, lessThanEqual(c, vec3(0.0031308))), 0.0, 1.0);
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 inputSize = textureSize(inputImage, 0);
    ivec2 size = (pc.imageWidth == 0u || pc.imageHeight == 0u)
        ? inputSize : ivec2(pc.imageWidth, pc.imageHeight);
    if (pixel.x >= size.x || pixel.y >= size.y)
        return;

    vec4 colour = textureLod(inputImage, (vec2(pixel) + 0.5) / vec2(inputSize), 0.0);
    vec3 nits = pc.inputColorSpace == 0u ? colour.rgb * 80.0 : pqDecode(colour.rgb);
    vec3 x = nits / pc.paperWhiteNits * pc.exposure * 0.6;
    imageStore(outputImage, pixel, vec4(linearToSrgb(acesFilmic(x)), colour.a));
}
