// Bitmap access stand-in over the Java class android.graphics.Bitmap of this
// project: the pixels live in a direct ByteBuffer, rows mRowBytes apart
// (packed unless the bitmap was made with padded rows); the object counts its locks and has switches that make each call
// fail, so callers' error paths can be tested.
#include <android/bitmap.h>

namespace {

struct BitmapFields {
    jfieldID width, height, format, rowBytes, buffer, lockCount;
    jfieldID failGetInfo, failLock, failUnlock, lockGivesNoPixels;
};

bool s_fields(JNIEnv* env, jobject bmp, BitmapFields* f) {
    jclass cls = env->FindClass("android/graphics/Bitmap");
    if (!cls) { env->ExceptionClear(); return false; }
    bool ok = env->IsInstanceOf(bmp, cls);
    if (ok) {
        f->width = env->GetFieldID(cls, "mWidth", "I");
        f->height = env->GetFieldID(cls, "mHeight", "I");
        f->format = env->GetFieldID(cls, "mFormat", "I");
        f->rowBytes = env->GetFieldID(cls, "mRowBytes", "I");
        f->buffer = env->GetFieldID(cls, "mBuffer", "Ljava/nio/ByteBuffer;");
        f->lockCount = env->GetFieldID(cls, "mLockCount", "I");
        f->failGetInfo = env->GetFieldID(cls, "failGetInfo", "Z");
        f->failLock = env->GetFieldID(cls, "failLock", "Z");
        f->failUnlock = env->GetFieldID(cls, "failUnlock", "Z");
        f->lockGivesNoPixels = env->GetFieldID(cls, "lockGivesNoPixels", "Z");
        if (env->ExceptionCheck()) { env->ExceptionClear(); ok = false; }
    }
    env->DeleteLocalRef(cls);
    return ok;
}

}  // namespace

extern "C" int AndroidBitmap_getInfo(JNIEnv* env, jobject jbitmap, AndroidBitmapInfo* info) {
    BitmapFields f;
    if (!env || !jbitmap || !s_fields(env, jbitmap, &f)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    if (env->GetBooleanField(jbitmap, f.failGetInfo)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
    if (info) {
        info->width = static_cast<uint32_t>(env->GetIntField(jbitmap, f.width));
        info->height = static_cast<uint32_t>(env->GetIntField(jbitmap, f.height));
        info->stride = static_cast<uint32_t>(env->GetIntField(jbitmap, f.rowBytes));
        int fmt = env->GetIntField(jbitmap, f.format);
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
    // The lock is taken (and must be released) but hands out no address.
    if (env->GetBooleanField(jbitmap, f.lockGivesNoPixels)) addr = nullptr;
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
