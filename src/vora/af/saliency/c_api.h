/*
 * The interface of libvora_saliency.so: finds the salient parts of camera preview frames.
 *
 * A host creates a runner once, hands it one frame after another and destroys it. Each frame is
 * described by a serialized saliency_api.SaliencyInput (saliency_api.proto, beside this header):
 * where the NV12 frame is and its size in pixels, where the 256 x 192 saliency map is to be
 * written, optional regions of interest and optional parameters of the box search. The reply is a
 * serialized saliency_api.SaliencyOutput listing detections: the two most salient boxes, then the
 * regions of interest that the runner scores, each a copy of the region with its score. Boxes are
 * fractions of the frame's width and height; scores are the mean of the map over the box (map
 * values lie in [0, 1]), or, on the default runner, -1 for a region smaller than one map pixel.
 *
 * The two runners (see SaliencyOptions) take different shares of a request. The default runner
 * scores every region of interest, and searches each frame with that frame's own parameters. The
 * DSP runner scores the first region only, so that its reply holds at most three detections
 * however many regions are asked; and its box search keeps, for the runner's whole life, the
 * parameters of the first frame that reaches the DSP, fitted to that frame's size: the parameters
 * and sizes of later frames leave the search as it was, and a first frame with parameters that the
 * search cannot use spoils every later frame too. A host that asks for several regions, or changes
 * the parameters or the frame's size, counts the detections that it receives, or takes the default
 * runner.
 *
 * Memory. The frame and the map belong to the host; the library reads the frame and writes the map
 * (256 x 192 floats, rows of 256, 196,608 bytes) during RunSaliency only, and keeps no pointer to
 * either afterwards. The reply is allocated by the library with malloc and belongs to the host,
 * which releases it with free.
 *
 * Threads. RunSaliency may be called on one runner from several threads at once; the runner
 * serializes the work that needs it. Separate runners share nothing that a host can observe.
 * Destroying a runner while a RunSaliency on it is still running is the host's error.
 *
 * Lifetime. Destroy every runner before unloading the library. Loading it starts no thread.
 */
#ifndef VORA_AF_SALIENCY_C_API_H_
#define VORA_AF_SALIENCY_C_API_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A runner. Opaque: valid from InitializeSaliency until DestroySaliency. */
typedef void* SaliencyHandle;

/* How a runner is created; passed by value. */
typedef struct SaliencyOptions {
  /* Asks for the runner on the DSP, which scores only the first region of interest and keeps its
   * first frame's box-search parameters (above). Where that runner cannot be created, the default
   * runner serves instead, so the request is a preference, not a condition. */
  bool use_dsp;
  /* Device power state of the DSP runs; unused by the default runner. */
  int32_t power_state;
} SaliencyOptions;

/* A reply: the serialized saliency_api.SaliencyOutput, in a block from malloc. */
typedef struct SaliencyBuffer {
  void* data;
  int32_t size; /* Bytes at data. A reply without detections has 0. */
} SaliencyBuffer;

/* Creates a runner, choosing its engine once, from `options` and the device's debug setting. Never
 * returns NULL: a runner whose network cannot be loaded still exists, and each frame on it fails.
 */
SaliencyHandle InitializeSaliency(SaliencyOptions options);

/*
 * Runs one frame: parses `input_size` bytes at `input` as a saliency_api.SaliencyInput, writes the
 * saliency map where the request says and stores the reply in `*output`.
 *
 * Returns false on success, true on failure; every failure also writes one error line to the log.
 * Failures: a NULL runner, a NULL `output`, a negative `input_size`, a NULL `input` with a positive
 * size, bytes that do not parse, a request that the runner refuses or cannot run (a frame
 * description that does not match, a map buffer of the wrong size, an engine failure) and a reply
 * that cannot be allocated. After a refused or failed frame `*output` is {NULL, 0} and the map may
 * not have been written; after the other failures `*output` is left as it was.
 *
 * The host owns `output->data` whenever the call has set it, and frees it with free(): after
 * success (it may be non-NULL even when `output->size` is 0) and after a reply that could not be
 * serialized, the one failure that leaves a block behind.
 */
bool RunSaliency(SaliencyHandle runner, const void* input, int input_size, SaliencyBuffer* output);

/* Destroys a runner and releases everything that it holds. A NULL runner is logged and ignored. */
void DestroySaliency(SaliencyHandle runner);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VORA_AF_SALIENCY_C_API_H_ */
