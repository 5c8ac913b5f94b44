// Image list over the memory context of its owner.
#include "imaging/imagelist.h"

#include "platform/mmem.h"

namespace {

// Also takes nodes that s_makeNode gave up on half way, so mask may still be null. The context
// must be the one the node was allocated from.
void s_freeNode(ImageLinkNode* node, MHandle context) {
  if (node->mask) MMemFree(context, node->mask);
  ZELKFreeImage_XEL(&node->image, context);
  MMemFree(context, node);
}

// Builds a node holding a copy of the rect of `image` (the whole image for
// NULL) and of its width x height mask. Nothing stays allocated on failure.
MRESULT s_makeNode(const PIXB_OFFSCREEN* image, const uint8_t* mask,
                   const MRECT* rect, int32_t valueA, int32_t valueB,
                   MHandle context, ImageLinkNode** out) {
  if (!image) return MRC_INVALID_PARAM;
  auto* node = static_cast<ImageLinkNode*>(MMemAlloc(context, sizeof(ImageLinkNode)));
  if (!node) return MRC_NO_MEMORY;
  // Clears mask, next and prev: the failure path tests mask, and s_append relies on next being
  // null for the new last node.
  MMemSet(node, 0, sizeof *node);
  MRESULT rc = rect ? ZELKCloneImageROI_XEL(&node->image, image, rect, context)
                    : ZELKCloneImage_XEL(&node->image, image, context);
  if (rc == MRC_OK && mask) {
    // The mask size follows the source image, not rect: a 100 x 80 image copies 8000 bytes even
    // when the node's image is a small cut-out. The product is taken in 64 bits so that an
    // oversized one is refused instead of wrapping.
    const int64_t bytes = static_cast<int64_t>(image->width) * image->height;
    if (bytes < 0 || bytes > 0x7FFFFFFF) {
      rc = MRC_INVALID_PARAM;
    } else {
      // An empty mask still gets one byte, so a non-null pointer keeps meaning that a mask was
      // given.
      node->mask = static_cast<uint8_t*>(MMemAlloc(context, bytes ? static_cast<uint32_t>(bytes) : 1u));
      if (!node->mask) rc = MRC_NO_MEMORY;
      else MMemCpy(node->mask, mask, static_cast<uint32_t>(bytes));
    }
  }
  if (rc != MRC_OK) {
    s_freeNode(node, context);
    return rc;
  }
  node->valueA = valueA;
  node->valueB = valueB;
  *out = node;
  return MRC_OK;
}

void s_append(ImageLink* list, ImageLinkNode* node) {
  if (list->first) {
    node->prev = list->last;
    list->last->next = node;
    list->last = node;
  } else {
    list->first = list->last = node;
  }
  list->count += 1;
}

}  // namespace

// Leaves current as it is, so a zeroed list filled only through this call needs one of the
// ZELKSetCurrentImageTo calls before a walk returns anything.
MRESULT ZELKInsertImageToLink_XEL(ImageLink* list, const PIXB_OFFSCREEN* image,
                                  const uint8_t* mask, int32_t valueA,
                                  int32_t valueB, MHandle context) {
  if (!list) return MRC_INVALID_PARAM;
  ImageLinkNode* node = nullptr;
  const MRESULT rc = s_makeNode(image, mask, nullptr, valueA, valueB, context, &node);
  if (rc != MRC_OK) return rc;
  s_append(list, node);
  return MRC_OK;
}

MRESULT ZELKInsertImageToLinkROI_XEL(ImageLink* list, const PIXB_OFFSCREEN* image,
                                     const uint8_t* mask, const MRECT* rect,
                                     int32_t valueA, int32_t valueB,
                                     MHandle context) {
  if (!list || !rect) return MRC_INVALID_PARAM;
  ImageLinkNode* node = nullptr;
  const MRESULT rc = s_makeNode(image, mask, rect, valueA, valueB, context, &node);
  if (rc != MRC_OK) return rc;
  // Read before s_append fills first. Only a node added to an empty list becomes current; later
  // inserts do not revive a walk that has run off the end.
  const bool wasEmpty = list->first == nullptr;
  s_append(list, node);
  if (wasEmpty) list->current = node;
  return MRC_OK;
}

int32_t ZELKGetCurrentImage_XEL(ImageLink* list, PIXB_OFFSCREEN** image,
                                void* /*unused*/, int32_t values[2]) {
  if (!list || !list->current) return 0;
  ImageLinkNode* node = list->current;
  if (image) *image = node->image;
  if (values) {
    values[0] = node->valueA;
    values[1] = node->valueB;
  }
  list->current = node->next;
  return 1;
}

// Both walkers return the current node and then move, so changing direction does not repeat the
// last image: with A, B, C and current at A, a forward call gives A, and a backward call then
// gives B.
int32_t ZELKGetCurrentImageINV_XEL(ImageLink* list, PIXB_OFFSCREEN** image,
                                   uint8_t** mask, int32_t values[2]) {
  if (!list || !list->current) return 0;
  ImageLinkNode* node = list->current;
  if (image) *image = node->image;
  if (mask) *mask = node->mask;
  if (values) {
    values[0] = node->valueA;
    values[1] = node->valueB;
  }
  list->current = node->prev;
  return 1;
}

void ZELKSetCurrentImageToFirstOne_XEL(ImageLink* list) {
  if (list) list->current = list->first;
}

void ZELKSetCurrentImageToLastOne_XEL(ImageLink* list) {
  if (list) list->current = list->last;
}

// Rewinds the walk to the new first node wherever it stood, unlike ZELKRemoveLastImage_XEL, which
// moves it only off the freed node. An empty list counts as success.
MRESULT ZELKRemoveFirstImage_XEL(ImageLink* list, MHandle context) {
  if (!list || !list->first) return MRC_OK;
  ImageLinkNode* node = list->first;
  list->first = node->next;
  if (list->first) list->first->prev = nullptr;
  else list->last = nullptr;
  list->current = list->first;
  list->count -= 1;
  s_freeNode(node, context);
  return MRC_OK;
}

MRESULT ZELKRemoveLastImage_XEL(ImageLink* list, MHandle context) {
  if (!list || !list->first || !list->last) return MRC_OK;
  ImageLinkNode* node = list->last;
  list->last = node->prev;
  if (list->last) {
    list->last->next = nullptr;
    // Never leave the walking position on the freed node.
    if (list->current == node) list->current = list->last;
  } else {
    // The freed node was the only one, so first and current would otherwise still point at it.
    list->first = nullptr;
    list->current = nullptr;
  }
  list->count -= 1;
  s_freeNode(node, context);
  return MRC_OK;
}

void ZELKFreeImageLink_XEL(ImageLink* list, MHandle context) {
  if (!list || !list->first) return;
  for (ImageLinkNode* node = list->first; node;) {
    // Read before the node is freed, since the link lives inside it.
    ImageLinkNode* next = node->next;
    s_freeNode(node, context);
    node = next;
  }
  // Only the nodes are freed; the ImageLink itself stays with its owner and can take new inserts.
  list->count = 0;
  list->first = list->current = list->last = nullptr;
}
