import { useEffect, useRef, useState, type ChangeEvent } from "react";
import type { Backend } from "../../bridge/commands";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { AVATAR_QUALITY, AVATAR_SIZE, cropSquare } from "../../model/files/files";

const PREF = "avatar";

// Draws the centred square of the picture at the zoom into a 256 px JPEG data URL.
export function cropToDataUrl(img: HTMLImageElement, zoom: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = AVATAR_SIZE;
  canvas.height = AVATAR_SIZE;
  const sq = cropSquare(img.naturalWidth, img.naturalHeight, zoom);
  canvas.getContext("2d")?.drawImage(img, sq.x, sq.y, sq.side, sq.side, 0, 0, AVATAR_SIZE, AVATAR_SIZE);
  return canvas.toDataURL("image/jpeg", AVATAR_QUALITY);
}

// The account's photo: kept as the account preference "avatar" and sent to the server,
// whose answer is not waited for.
export function AccountPhoto({ be, crop = cropToDataUrl }: { be: Backend; crop?: (img: HTMLImageElement, zoom: number) => string }) {
  const [photo, setPhoto] = useState<string | null>(null);
  const [source, setSource] = useState<string | null>(null);
  const [zoom, setZoom] = useState(1);
  const img = useRef<HTMLImageElement | null>(null);
  const input = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    let live = true;
    be.invoke<string | null>("account_pref_get", { key: PREF }).then(
      (v) => live && setPhoto(typeof v === "string" && v !== "" ? v : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [be]);

  const keep = (value: string | null) => {
    setPhoto(value);
    void be.invoke("account_pref_set", { key: PREF, value }).catch(() => {});
    if (be.has("set_my_avatar")) void be.invoke("set_my_avatar", { avatar: value }).catch(() => {});
  };

  const chosen = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === "string") {
        setZoom(1);
        setSource(reader.result);
      }
    };
    reader.readAsDataURL(file);
  };

  const sq = 220;
  return (
    <div className="account-photo">
      <div className="account-photo-frame" aria-label="Photo">
        {photo ? <img src={photo} alt="Your photo" /> : <span aria-hidden="true">👤</span>}
      </div>
      <Button size="sm" onClick={() => input.current?.click()}>
        Change…
      </Button>
      {photo && (
        <Button size="sm" variant="ghost" onClick={() => keep(null)}>
          Remove
        </Button>
      )}
      <input ref={input} type="file" accept="image/*" hidden data-testid="account-photo-input" onChange={chosen} />
      {source && (
        <Dialog
          open
          size="sm"
          onOpenChange={(o) => !o && setSource(null)}
          title="Crop your photo"
          testId="account-photo-crop"
          footer={
            <>
              <Button variant="ghost" onClick={() => setSource(null)}>
                Cancel
              </Button>
              <Button
                variant="primary"
                onClick={() => {
                  if (img.current) keep(crop(img.current, zoom));
                  setSource(null);
                }}
              >
                Use photo
              </Button>
            </>
          }
        >
          <div className="account-photo-crop" style={{ width: sq, height: sq }}>
            <img ref={img} src={source} alt="" style={{ transform: `scale(${zoom})` }} />
          </div>
          <label className="account-photo-zoom">
            <span>Zoom</span>
            <input type="range" min={1} max={3} step={0.05} value={zoom} onChange={(e) => setZoom(Number(e.target.value))} />
          </label>
        </Dialog>
      )}
    </div>
  );
}
