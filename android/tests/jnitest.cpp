// Test-only JNI library: registers its natives in JNI_OnLoad, as the camera
// libraries do, and exercises the bitmap stand-in.
#include <android/bitmap.h>
#include <jni.h>

#include <cstdint>

namespace {

// Turns true only once RegisterNatives has succeeded, so Java can tell natives bound at load time
// from ones found by name.
bool g_registered = false;

// Fills out with width, height, stride in bytes and format, in that order. A failed query, a null
// array or one shorter than four leaves out untouched, and the bitmap result code is returned
// either way.
jint s_info(JNIEnv* env, jclass, jobject bmp, jintArray out) {
    AndroidBitmapInfo info{};
    int r = AndroidBitmap_getInfo(env, bmp, &info);
    if (r == 0 && out && env->GetArrayLength(out) >= 4) {
        jint v[4] = {static_cast<jint>(info.width), static_cast<jint>(info.height),
                     static_cast<jint>(info.stride), info.format};
        env->SetIntArrayRegion(out, 0, 4, v);
    }
    return r;
}

template <typename F>
jint s_withPixels(JNIEnv* env, jobject bmp, F paint) {
    AndroidBitmapInfo info{};
    int r = AndroidBitmap_getInfo(env, bmp, &info);
    if (r) return r;
    // -100 lies outside the bitmap result codes (0 to -3). The check comes before the lock, so
    // this return leaves no lock to release.
    if (info.format != ANDROID_BITMAP_FORMAT_RGB_565) return -100;
    void* pixels = nullptr;
    r = AndroidBitmap_lockPixels(env, bmp, &pixels);
    if (r) return r;
    for (uint32_t y = 0; y < info.height; y++) {
        // The stride counts bytes and may include padding, so the step is made on a byte pointer:
        // with width 3 and stride 8, row 2 starts at byte 16, not 12.
        auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(pixels) + y * info.stride);
        for (uint32_t x = 0; x < info.width; x++) row[x] = paint(x, y);
    }
    return AndroidBitmap_unlockPixels(env, bmp);
}

jint s_fill(JNIEnv* env, jclass, jobject bmp, jint value) {
    // Only the low 16 bits of value reach the pixels: 0x12345 paints 0x2345.
    return s_withPixels(env, bmp, [value](uint32_t, uint32_t) { return static_cast<uint16_t>(value); });
}

jint s_gradient(JNIEnv* env, jclass, jobject bmp) {
    return s_withPixels(env, bmp, [](uint32_t x, uint32_t y) {
        // Red repeats every 32 columns, green every 64 rows, blue along the diagonals. At x = 33,
        // y = 2 the parts are 1, 2 and 3, giving 2048 + 64 + 3 = 0x0843.
        return static_cast<uint16_t>(((x & 31) << 11) | ((y & 63) << 5) | ((x + y) & 31));
    });
}

// The address is dropped; a successful call leaves the bitmap's lock count one higher until
// s_unlock.
jint s_lock(JNIEnv* env, jclass, jobject bmp) {
    void* p = nullptr;
    return AndroidBitmap_lockPixels(env, bmp, &p);
}

jint s_unlock(JNIEnv* env, jclass, jobject bmp) { return AndroidBitmap_unlockPixels(env, bmp); }

jboolean s_registered(JNIEnv*, jclass) { return g_registered ? JNI_TRUE : JNI_FALSE; }

const JNINativeMethod gMethods[] = {
    {const_cast<char*>("nativeInfo"), const_cast<char*>("(Landroid/graphics/Bitmap;[I)I"), reinterpret_cast<void*>(s_info)},
    {const_cast<char*>("nativeFill565"), const_cast<char*>("(Landroid/graphics/Bitmap;I)I"), reinterpret_cast<void*>(s_fill)},
    {const_cast<char*>("nativeGradient"), const_cast<char*>("(Landroid/graphics/Bitmap;)I"), reinterpret_cast<void*>(s_gradient)},
    {const_cast<char*>("nativeLock"), const_cast<char*>("(Landroid/graphics/Bitmap;)I"), reinterpret_cast<void*>(s_lock)},
    {const_cast<char*>("nativeUnlock"), const_cast<char*>("(Landroid/graphics/Bitmap;)I"), reinterpret_cast<void*>(s_unlock)},
    {const_cast<char*>("nativeRegisteredOnLoad"), const_cast<char*>("()Z"), reinterpret_cast<void*>(s_registered)},
};

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), 0x10004) != JNI_OK) return -1;
    jclass cls = env->FindClass("tarvex/platformtest/BitmapChainTest");
    if (!cls) return -1;
    // The signatures in gMethods must match the native declarations of this Java class, or
    // registration fails and the library does not load.
    if (env->RegisterNatives(cls, gMethods, sizeof gMethods / sizeof gMethods[0]) < 0) return -1;
    env->DeleteLocalRef(cls);
    g_registered = true;
    return 0x10004;
}
