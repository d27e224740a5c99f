// Work for a page once it shows: at once when it does, else at the first time it is shown
// (a workspace's toolbar made ahead out of sight, or a minimised window). The returned
// function calls the work off.
export function whenShown(work: () => void): () => void {
  if (document.visibilityState !== "hidden") {
    work();
    return () => {};
  }
  const onShown = () => {
    if (document.visibilityState === "hidden") return;
    document.removeEventListener("visibilitychange", onShown);
    work();
  };
  document.addEventListener("visibilitychange", onShown);
  return () => document.removeEventListener("visibilitychange", onShown);
}
