// Zooms of the detector: the input picture to the grey working image and the
// chroma mask, the grey image to one pyramid level, the verification window,
// and four resizers kept for callers outside the detector.
#pragma once

#include "facedetect/duqimage.h"
#include "facedetect/fdengine.h"

// 16.16 source step of a factor; 0 for a factor that gives no usable step.
int32_t duqZoomStep(float factor);

// Mode 1: engine->input into engine->grey (workWidth x workHeight) and the
// chroma mask (workWidth / 2 x workHeight / 2), by engine->factor. Mode 0:
// engine->grey into engine->planes[0] (levelWidth x levelHeight).
void ZoomFDAndToGray_YUV422(duqFaceEngine* engine, duqFaceList* list, int32_t mode);

// Packed B, G, R to grey and chroma mask; step is the 16.16 zoom step.
void B8G8R8ToYUV420_Bistretch(uint8_t* grey, int32_t greyStep, int32_t outWidth,
                              int32_t outHeight, const uint8_t* src, int32_t srcPitch,
                              int32_t srcWidth, int32_t srcHeight, duqImage* mask,
                              int32_t step);

// Bilinear window of outWidth x outHeight around (cx, cy) at `factor` source
// pixels per output pixel, 1/1024 fixed point. Output pixels whose source
// lies outside the image are written 0.
void ZoomFDYUV420Y_bilinear_rect(uint8_t* out, int32_t outStep, const uint8_t* src,
                                 int32_t srcStep, int32_t srcWidth, int32_t srcHeight,
                                 int32_t outWidth, int32_t outHeight, float factor,
                                 int32_t cx, int32_t cy);

// Nearest neighbour, step in 1/1024 source pixels per output pixel.
void NNResize_fixZoomLevel(uint8_t* out, int32_t outStep, int32_t outWidth, int32_t outHeight,
                           const uint8_t* src, int32_t srcStep, int32_t step);
// Nearest neighbour from packed Y Cb Y Cr to three planes; the chroma planes
// get one row per two output rows at half the output step.
void ZoomFDYUV_YUV422(uint8_t* yOut, uint8_t* cbOut, uint8_t* crOut, int32_t srcStep,
                      int32_t step, int32_t outStep, const uint8_t* src, int32_t outWidth,
                      int32_t outHeight);
// Area averages through the source's 32-bit integral image (`sum`, one more
// row and column than the source). `scratch` holds two tables of
// max(dstWidth, dstHeight) + 1 ints.
void duqResize_area(int32_t* scratch, const duqImage* src, duqImage* dst, const duqImage* sum,
                    int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
void duqResize_area_rect(int32_t* scratch, const duqImage* src, duqImage* dst,
                         const duqImage* sum, int32_t srcWidth, int32_t srcHeight,
                         int32_t dstWidth, int32_t dstHeight, float factor, int32_t cx,
                         int32_t cy);
