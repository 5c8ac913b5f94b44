// Partition of a sequence into equivalence classes under a predicate: a
// union-find forest over a temporary node sequence in a child storage.
#include "facedetect/duqseq.h"

#include <cstring>

namespace {

duqPTreeNode* findRoot(duqPTreeNode* node) {
  while (node->parent) node = node->parent;
  return node;
}

// Points each node on the path from node directly at root, which keeps later findRoot walks short.
// root must be the root of node's own tree.
void compress(duqPTreeNode* node, duqPTreeNode* root) {
  while (node != root && node->parent) {
    duqPTreeNode* next = node->parent;
    node->parent = root;
    node = next;
  }
}

// Makes the forest: one node per element, then unites every matching pair.
duqSeq* buildForest(const duqSeq* seq, duqMemStorage* temp, duqCmpFunc predicate, void* user,
                    int32_t setFlag, MHandle context) {
  // Parent links are plain addresses of nodes in this sequence. That works because growing a
  // sequence adds blocks and does not move elements already stored.
  duqSeq* nodes =
      lomu_duqCreateSeq(0, int32_t(sizeof(duqSeq)), int32_t(sizeof(duqPTreeNode)), temp, context);
  if (!nodes) return nullptr;
  duqSeqReader reader;
  duqStartReadSeq(seq, &reader);
  for (int32_t i = 0; i < seq->total; ++i) {
    duqPTreeNode node{nullptr, reader.ptr, 0};
    // With setFlag, an element whose first 32-bit integer is negative gets a node without element.
    // It joins no class and ends up with label -1.
    if (setFlag && seq->elemSize >= 4) {
      int32_t first;
      std::memcpy(&first, reader.ptr, sizeof(first));
      if (first < 0) node.element = nullptr;
    }
    if (!lomu_duqSeqPush(nodes, &node, context)) return nullptr;
    duqNextSeqElem(&reader);
  }
  duqSeqReader ri, rj;
  duqStartReadSeq(nodes, &ri);
  for (int32_t i = 0; i < nodes->total; ++i, duqNextSeqElem(&ri)) {
    auto* ni = reinterpret_cast<duqPTreeNode*>(ri.ptr);
    if (!ni->element) continue;
    duqPTreeNode* rootI = findRoot(ni);
    duqStartReadSeq(nodes, &rj);
    for (int32_t j = 0; j < nodes->total; ++j, duqNextSeqElem(&rj)) {
      auto* nj = reinterpret_cast<duqPTreeNode*>(rj.ptr);
      if (nj == ni || !nj->element) continue;
      // Each pair is tried in both orders, so a match in either direction unites the two. The cost
      // is about n * n predicate calls.
      if (!predicate(ni->element, nj->element, user)) continue;
      duqPTreeNode* rootJ = findRoot(nj);
      if (rootJ != rootI) {
        // The tree of lower rank goes under the other to keep paths short. rootI must follow the
        // surviving root, because both compress calls below and the rest of the inner loop rely on
        // it.
        if (rootI->rank > rootJ->rank) {
          rootJ->parent = rootI;
        } else {
          rootI->parent = rootJ;
          if (rootI->rank == rootJ->rank) rootJ->rank++;
          rootI = rootJ;
        }
      }
      compress(nj, rootI);
      compress(ni, rootI);
    }
  }
  return nodes;
}

}  // namespace

// Writes one int32_t label per element, in input order, and returns the number of classes. If only
// the first and third of three elements match, the labels are 0, 1, 0 and the result is 2.
int32_t lomu_duqPartitionSeq(MHandle context, const duqSeq* seq, duqMemStorage* storage,
                             duqSeq** labels, duqCmpFunc predicate, void* user,
                             int32_t setFlag) {
  if (!labels || !seq || !predicate) return 0;
  duqMemStorage* result = storage ? storage : seq->storage;
  if (!result) return 0;
  *labels = nullptr;
  // The nodes live in a child storage, so releasing it at the end hands their blocks back to
  // result for reuse.
  duqMemStorage* temp = lomu_duqCreateChildMemStorage(result, context);
  if (!temp) return 0;
  int32_t classes = 0;
  duqSeq* nodes = buildForest(seq, temp, predicate, user, setFlag, context);
  duqSeq* out = nodes ? lomu_duqCreateSeq(0, int32_t(sizeof(duqSeq)), 4, result, context)
                      : nullptr;
  if (out) {
    duqSeqReader r;
    duqStartReadSeq(nodes, &r);
    for (int32_t i = 0; i < nodes->total; ++i, duqNextSeqElem(&r)) {
      auto* node = reinterpret_cast<duqPTreeNode*>(r.ptr);
      int32_t label = -1;
      if (node->element) {
        duqPTreeNode* root = findRoot(node);
        // Ranks are not needed once the forest is built, so the root's rank now holds its label
        // inverted. Real ranks are 0 or more and inverted labels negative: the first class stores
        // ~0 = -1 and reads back 0.
        if (root->rank >= 0) root->rank = ~classes++;
        label = ~root->rank;
      }
      if (!lomu_duqSeqPush(out, &label, context)) {
        out = nullptr;
        classes = 0;
        break;
      }
    }
  }
  *labels = out;
  lomu_duqReleaseMemStorage(&temp, context);
  return out ? classes : 0;
}
