#version 450
// SDR pictures onto an HDR swapchain: sRGB to nits, the brightest colours lifted into the
// display's headroom, then linear scRGB (1.0 = 80 nits) or ST 2084 (PQ, 1.0 = 10000 nits).

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D inputImage;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D outputImage;

layout(push_constant) uniform PushConstants {
    float peakBrightness;
    float maxOutputNits;
    float paperWhiteNits;
    uint outputColorSpace; // 0: linear scRGB, otherwise HDR10 PQ
    uint imageWidth;       // 0: the input image's own size
    uint imageHeight;
} pc;

vec3 srgbToLinear(vec3 c)
{
    vec3 low = c / 12.92;
    vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(high, low, lessThanEqual(c, vec3(0.04045)));
}

vec3 inverseToneMap(vec3 linear, float peak, float paperWhite)
{
    vec3 scaled = linear * paperWhite;
    float luminance = dot(linear, vec3(0.2126, 0.7152, 0.0722));
    float boost = 1.0 + smoothstep(0.5, 1.0, luminance) * (peak / paperWhite - 1.0) * 0.3;
    return scaled * boost;
}

vec3 pqEncode(vec3 nits)
{
    const float m1 = 0.1593017578125;
    const float m2 = 78.84375;
    const float c1 = 0.8359375;
    const float c2 = 18.8515625;
    const float c3 = 18.6875;
    vec3 n = pow(clamp(nits / 10000.0, 0.0, 1.0), vec3(m1));
    return pow((c1 + c2 * n) / (1.0 + c3 * n), vec3(m2));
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
    vec3 nits = inverseToneMap(srgbToLinear(colour.rgb), pc.peakBrightness, pc.paperWhiteNits);
    vec3 result = pc.outputColorSpace == 0u ? nits / 80.0 : pqEncode(nits);
    imageStore(outputImage, pixel, vec4(result, colour.a));
}
