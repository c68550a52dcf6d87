// Test page entry: exposes the image helpers and the worker registration.
import { dropCachedImage, inlineCachedImages, shrinkImage, uploadImage } from "../images";
import { registerServiceWorker } from "../serviceWorkerRegistration";

Object.assign(window, {
  veyraTest: { shrinkImage, uploadImage, dropCachedImage, inlineCachedImages, registerServiceWorker },
});
