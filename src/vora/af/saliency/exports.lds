VERS_1.0 {
  global:
    InitializeSaliency;
    RunSaliency;
    DestroySaliency;
  local:
    *;
};
