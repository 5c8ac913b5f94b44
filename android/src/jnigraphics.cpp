// Bitmap access stand-in over the Java class android.graphics.Bitmap of this
// project: the pixels live in a direct ByteBuffer, rows packed without
// padding; the object counts its locks and has switches that make each call
// fail, so callers' error paths can be tested.
#include <android/bitmap.h>

namespace {

struct BitmapFields {
    jfieldID width, height, format, buffer, lockCount;
    jfieldID failGetInfo, failLock, failUnlock;
};

bool s_fields(JNIEnv* env, jobject bmp, BitmapFields* f) {
    jclass cls = env->FindClass("android/graphics/Bitmap");
    if (!cls) { env->ExceptionClear(); return false; }
    bool ok = env->IsInstanceOf(bmp, cls);
    if (ok) {
        f->width = env->GetFieldID(cls, "mWidth", "I");
        f->height = env->GetFieldID(cls, "mHeight", "I");
        f->format = env->GetFieldID(cls, "mFormat", "I");
        f->buffer = env->GetFieldID(cls, "mBuffer", "Ljava/nio/ByteBuffer;");
        f->lockCount = env->GetFieldID(cls, "mLockCount", "I");
        f->failGetInfo = env->GetFieldID(cls, "failGetInfo", "Z");
        f->failLock = env->GetFieldID(cls, "failLock", "Z");
        f->failUnlock = env->GetFieldID(cls, "failUnlock", "Z");
        if (env->ExceptionCheck()) { env->ExceptionClear(); ok = false; }
    }
    env->DeleteLocalRef(cls);
    return ok;
}

int s_bytesPerPixel(int format) {
    switch (format) {
    case ANDROID_BITMAP_FORMAT_RGBA_8888: return 4;
    case ANDROID_BITMAP_FORMAT_RGB_565:
    case ANDROID_BITMAP_FORMAT_RGBA_4444: return 2;
    case ANDROID_BITMAP_FORMAT_A_8: return 1;
    default: return 0;
    }
}

}  // namespace

extern "C" int AndroidBitmap_getInfo(JNIEnv* env, jobject jbitmap, AndroidBitmapInfo* info) {
    BitmapFields f;
    if (!env || !jbitmap || !s_fields(env, jbitmap, &f)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    if (env->GetBooleanField(jbitmap, f.failGetInfo)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
    if (info) {
        int w = env->GetIntField(jbitmap, f.width);
        int fmt = env->GetIntField(jbitmap, f.format);
        info->width = static_cast<uint32_t>(w);
        info->height = static_cast<uint32_t>(env->GetIntField(jbitmap, f.height));
        info->stride = static_cast<uint32_t>(w * s_bytesPerPixel(fmt));
        info->format = fmt;
        info->flags = 0;
    }
    return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_lockPixels(JNIEnv* env, jobject jbitmap, void** addrPtr) {
    BitmapFields f;
    if (!env || !jbitmap || !s_fields(env, jbitmap, &f)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    if (env->GetBooleanField(jbitmap, f.failLock)) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
    jobject buf = env->GetObjectField(jbitmap, f.buffer);
    void* addr = buf ? env->GetDirectBufferAddress(buf) : nullptr;
    if (buf) env->DeleteLocalRef(buf);
    if (!addr) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
    env->SetIntField(jbitmap, f.lockCount, env->GetIntField(jbitmap, f.lockCount) + 1);
    if (addrPtr) *addrPtr = addr;
    return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_unlockPixels(JNIEnv* env, jobject jbitmap) {
    BitmapFields f;
    if (!env || !jbitmap || !s_fields(env, jbitmap, &f)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    if (env->GetBooleanField(jbitmap, f.failUnlock)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
    int locks = env->GetIntField(jbitmap, f.lockCount);
    if (locks <= 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;  // unlock without lock
    env->SetIntField(jbitmap, f.lockCount, locks - 1);
    return ANDROID_BITMAP_RESULT_SUCCESS;
}
