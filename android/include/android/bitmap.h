// Bitmap access for native code: the part of the platform's bitmap API that
// the camera libraries use. Results are 0 or negative.
#ifndef TARVEX_ANDROID_BITMAP_H
#define TARVEX_ANDROID_BITMAP_H

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_BITMAP_RESULT_SUCCESS 0
#define ANDROID_BITMAP_RESULT_BAD_PARAMETER (-1)
#define ANDROID_BITMAP_RESULT_JNI_EXCEPTION (-2)
#define ANDROID_BITMAP_RESULT_ALLOCATION_FAILED (-3)

enum AndroidBitmapFormat {
    ANDROID_BITMAP_FORMAT_NONE = 0,
    ANDROID_BITMAP_FORMAT_RGBA_8888 = 1,
    ANDROID_BITMAP_FORMAT_RGB_565 = 4,
    ANDROID_BITMAP_FORMAT_RGBA_4444 = 7,
    ANDROID_BITMAP_FORMAT_A_8 = 8
};

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // bytes per row
    int32_t format;   // AndroidBitmapFormat
    uint32_t flags;
} AndroidBitmapInfo;

__attribute__((visibility("default")))
int AndroidBitmap_getInfo(JNIEnv* env, jobject jbitmap, AndroidBitmapInfo* info);
__attribute__((visibility("default")))
int AndroidBitmap_lockPixels(JNIEnv* env, jobject jbitmap, void** addrPtr);
__attribute__((visibility("default")))
int AndroidBitmap_unlockPixels(JNIEnv* env, jobject jbitmap);

#ifdef __cplusplus
}
#endif
#endif
