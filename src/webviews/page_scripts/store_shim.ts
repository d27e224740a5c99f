// On the extension store's own host only: a browser identity the store accepts.
// __ZV_STORE_ORIGIN__ is the store's origin, written in when the program is built.
declare const __ZV_STORE_ORIGIN__: string;
(function (storeOrigin: string) {
  try {
    if (location.origin !== storeOrigin) return;
    const brands = [
      { brand: "Chromium", version: "124" },
      { brand: "Google Chrome", version: "124" },
      { brand: "Not-A.Brand", version: "24" },
    ];
    const data = {
      brands, mobile: false, platform: "Windows",
      getHighEntropyValues: () => Promise.resolve({
        brands, mobile: false, platform: "Windows", platformVersion: "15.0.0", architecture: "x86",
        bitness: "64", model: "", uaFullVersion: "124.0.0.0", fullVersionList: brands,
      }),
      toJSON: () => ({ brands, mobile: false, platform: "Windows" }),
    };
    Object.defineProperty(navigator, "userAgentData", { configurable: true, get: () => data });
  } catch (e) {}
})(__ZV_STORE_ORIGIN__);
