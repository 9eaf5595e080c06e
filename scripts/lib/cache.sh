# Where all checkouts keep what is slow to make: third-party builds and compiled GPU kernels.
: "${VORA_CACHE:=${XDG_CACHE_HOME:-$HOME/.cache}/vora-saliency}"
