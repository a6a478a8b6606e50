// The 3-D view: the points in an orbit view, coloured by Z, with axes and a
// grid, with three.js from the copy quor serves (Debian's libjs-three).
// Without it, start() answers false and the page says what to install.
// The canvas is drawn at the size it is shown, in device pixels.

let THREE = null, OrbitControls = null;
let renderer, scene, camera, controls, points, box, grid, axes, holder;
let pointSize = 3;
let dark = false;

// The background follows the page's theme.
export function setTheme(isDark) {
  dark = isDark;
  if (renderer) renderer.setClearColor(dark ? 0x17181b : 0xffffff);
}

export async function start(container) {
  if (!THREE) {
    try {
      THREE = await import('/vendor/three/build/three.module.js');
      ({ OrbitControls } = await import('/vendor/three/examples/jsm/controls/OrbitControls.js'));
    } catch {
      THREE = null;
      return false;
    }
  }
  if (renderer) return true;
  holder = container;
  renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setClearColor(dark ? 0x17181b : 0xffffff);
  renderer.domElement.className = 'canvas3d';
  container.append(renderer.domElement);
  scene = new THREE.Scene();
  camera = new THREE.PerspectiveCamera(45, 1, 0.001, 1000);
  camera.position.set(1.6, 1.2, 2.2);
  controls = new OrbitControls(camera, renderer.domElement);
  const geometry = new THREE.BufferGeometry();
  points = new THREE.Points(geometry, new THREE.PointsMaterial({ size: pointSize, sizeAttenuation: false, vertexColors: THREE.VertexColors ?? true }));
  scene.add(points);
  box = new THREE.Box3Helper(new THREE.Box3(), 0xbbbbbb);
  grid = new THREE.GridHelper(1, 10, 0x999999, 0xdddddd);
  axes = new THREE.AxesHelper(0.6);
  scene.add(box, grid, axes);
  const loop = () => {
    if (!renderer) return;
    fit();
    controls.update();
    renderer.render(scene, camera);
    requestAnimationFrame(loop);
  };
  loop();
  return true;
}

// Keeps the drawing buffer at the shown size times the pixel ratio, and the
// camera's aspect at the shown one.
function fit() {
  const w = holder.clientWidth, h = holder.clientHeight, ratio = window.devicePixelRatio || 1;
  if (w <= 0 || h <= 0) return;
  if (renderer.getPixelRatio() !== ratio) renderer.setPixelRatio(ratio);
  const c = renderer.domElement;
  if (c.width !== Math.floor(w * ratio) || c.height !== Math.floor(h * ratio) || camera.aspect !== w / h) {
    renderer.setSize(w, h, true);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  }
}

export function setPointSize(size) {
  pointSize = size;
  if (points) points.material.size = size * (window.devicePixelRatio || 1);
}

export function setGuides(on) {
  if (grid) grid.visible = axes.visible = on;
}

// Whether an output has the coordinates this view needs.
export const drawable = (axesOf) => axesOf.x >= 0 && axesOf.y >= 0;

// Shows an output's members; x, y and z are the column indices, ramp the
// colour map as [r, g, b] in 0..1.
export function show(output, at, ramp) {
  if (!renderer || !drawable(at)) return;
  const w = output.columns.length, v = output.values;
  const n = output.rows;
  const position = new Float32Array(3 * n), colour = new Float32Array(3 * n);
  let zmin = Infinity, zmax = -Infinity;
  const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
  let k = 0;
  for (let r = 0; r < n; ++r) {
    const p = [v[r * w + at.x], v[r * w + at.y], at.z >= 0 ? v[r * w + at.z] : 0];
    if (!p.every(Number.isFinite)) continue;
    for (let i = 0; i < 3; ++i) { position[3 * k + i] = p[i]; lo[i] = Math.min(lo[i], p[i]); hi[i] = Math.max(hi[i], p[i]); }
    zmin = Math.min(zmin, p[2]); zmax = Math.max(zmax, p[2]);
    ++k;
  }
  const span = zmax - zmin;
  for (let i = 0; i < k; ++i) {
    const c = ramp(span > 0 ? (position[3 * i + 2] - zmin) / span : 0.5);
    colour.set(c, 3 * i);
  }
  const g = points.geometry;
  g.setAttribute('position', new THREE.BufferAttribute(position.subarray(0, 3 * k), 3));
  g.setAttribute('color', new THREE.BufferAttribute(colour.subarray(0, 3 * k), 3));
  g.computeBoundingSphere();
  points.material.size = pointSize * (window.devicePixelRatio || 1);
  if (k > 0) {
    const centre = lo.map((l, i) => (l + hi[i]) / 2);
    const size = Math.max(...lo.map((l, i) => hi[i] - l), 1e-9);
    points.position.set(-centre[0] / size, -centre[1] / size, -centre[2] / size);
    points.scale.setScalar(1 / size);
    const low = lo.map((l, i) => (l - centre[i]) / size), high = hi.map((h, i) => (h - centre[i]) / size);
    box.box.set(new THREE.Vector3(...low), new THREE.Vector3(...high));
    // The grid lies under the points, the axes start at its corner.
    grid.position.set(0, low[1], 0);
    axes.position.set(low[0], low[1], low[2]);
  }
}
