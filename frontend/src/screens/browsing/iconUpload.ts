// Turns a picked image file into a pinned site's icon (a data address).
import { encodeIcon, ICON_FILE_LIMIT } from "../../model/browsing/stickies";

function load(file: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("unreadable image"));
    img.src = url;
  });
}

export async function iconFromFile(file: Blob): Promise<string> {
  if (file.size > ICON_FILE_LIMIT) throw new Error("image too large");
  const img = await load(file);
  const W = img.naturalWidth;
  const H = img.naturalHeight;
  if (!(W > 0 && H > 0)) throw new Error("unreadable image");
  const draw = (w: number, h: number) => {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    const g = c.getContext("2d");
    if (!g) throw new Error("no canvas");
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = "high";
    g.drawImage(img, 0, 0, w, h);
    return { c, g };
  };
  const probe = draw(Math.min(W, 256), Math.min(H, 256));
  const px = probe.g.getImageData(0, 0, probe.c.width, probe.c.height).data;
  let transparent = false;
  for (let i = 3; i < px.length; i += 16) if (px[i] < 250) { transparent = true; break; }
  return encodeIcon(W, H, transparent, (w, h, type, q) => draw(w, h).c.toDataURL(type, q));
}
