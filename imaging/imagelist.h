// Image list: owned copies of off-screen images in insertion order, each with
// an optional byte mask and two integers, and a walking position.
#pragma once

#include "imaging/offscreen.h"

typedef struct _tagImageLinkNode {
  PIXB_OFFSCREEN* image;  // the node's own copy
  uint8_t* mask;          // width x height bytes, NULL when none was given
  int32_t valueA;
  int32_t valueB;
  struct _tagImageLinkNode* next;  // newer neighbour
  struct _tagImageLinkNode* prev;  // older neighbour
} ImageLinkNode;

// Zeroed by its owner; every operation on one list takes the same context.
typedef struct _tagImageLink {
  int32_t count;
  ImageLinkNode* first;    // oldest
  ImageLinkNode* current;  // walking position
  ImageLinkNode* last;     // newest
} ImageLink;

MRESULT ZELKInsertImageToLink_XEL(ImageLink* list, const PIXB_OFFSCREEN* image,
                                  const uint8_t* mask, int32_t valueA,
                                  int32_t valueB, MHandle context);
MRESULT ZELKInsertImageToLinkROI_XEL(ImageLink* list, const PIXB_OFFSCREEN* image,
                                     const uint8_t* mask, const MRECT* rect,
                                     int32_t valueA, int32_t valueB,
                                     MHandle context);
// 1 with the current node's image (still owned by the list) and values, then
// steps to the newer node; 0 once there is no current node.
int32_t ZELKGetCurrentImage_XEL(ImageLink* list, PIXB_OFFSCREEN** image,
                                void* unused, int32_t values[2]);
// As above with the mask, stepping to the older node.
int32_t ZELKGetCurrentImageINV_XEL(ImageLink* list, PIXB_OFFSCREEN** image,
                                   uint8_t** mask, int32_t values[2]);
void ZELKSetCurrentImageToFirstOne_XEL(ImageLink* list);
void ZELKSetCurrentImageToLastOne_XEL(ImageLink* list);
MRESULT ZELKRemoveFirstImage_XEL(ImageLink* list, MHandle context);
MRESULT ZELKRemoveLastImage_XEL(ImageLink* list, MHandle context);
void ZELKFreeImageLink_XEL(ImageLink* list, MHandle context);
