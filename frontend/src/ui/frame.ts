// Work the frame being drawn does not show waits until that frame is out: a frame callback
// runs just before the frame is drawn, and a task queued from it once it has been. Without
// frames (a page not shown), a task of its own. The returned function calls the work off.
export function afterFrame(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  const queue = () => (timer = setTimeout(work, 0));
  if (typeof requestAnimationFrame === "function" && document.visibilityState !== "hidden") frame = requestAnimationFrame(queue);
  else queue();
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}
