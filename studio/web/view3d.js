// The 3-D view: the points in an orbit view, coloured by Z, with three.js
// from the copy quor serves (Debian's libjs-three). Without it, start()
// answers false and the page says what to install.

let THREE = null, OrbitControls = null;
let renderer, scene, camera, controls, points, box;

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
  renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setClearColor(0xffffff);
  container.append(renderer.domElement);
  scene = new THREE.Scene();
  camera = new THREE.PerspectiveCamera(45, 1, 0.001, 1000);
  camera.position.set(1.6, 1.2, 2.2);
  controls = new OrbitControls(camera, renderer.domElement);
  const geometry = new THREE.BufferGeometry();
  points = new THREE.Points(geometry, new THREE.PointsMaterial({ size: 4, sizeAttenuation: false, vertexColors: THREE.VertexColors }));
  scene.add(points);
  box = new THREE.Box3Helper(new THREE.Box3(), 0xbbbbbb);
  scene.add(box);
  const loop = () => {
    if (!renderer) return;
    const w = container.clientWidth, h = container.clientHeight;
    if (w > 0 && h > 0 && (renderer.domElement.width !== w || renderer.domElement.height !== h)) {
      renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
    }
    controls.update();
    renderer.render(scene, camera);
    requestAnimationFrame(loop);
  };
  loop();
  return true;
}

// Shows an output's members; x, y and z are the column indices, ramp the
// colour map as [r, g, b] in 0..1.
export function show(output, axes, ramp) {
  if (!renderer || axes.x < 0 || axes.y < 0) return;
  const w = output.columns.length, v = output.values;
  const n = output.rows;
  const position = new Float32Array(3 * n), colour = new Float32Array(3 * n);
  let zmin = Infinity, zmax = -Infinity;
  const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
  let k = 0;
  for (let r = 0; r < n; ++r) {
    const p = [v[r * w + axes.x], v[r * w + axes.y], axes.z >= 0 ? v[r * w + axes.z] : 0];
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
  if (k > 0) {
    const centre = lo.map((l, i) => (l + hi[i]) / 2);
    const size = Math.max(...lo.map((l, i) => hi[i] - l), 1e-9);
    points.position.set(-centre[0] / size, -centre[1] / size, -centre[2] / size);
    points.scale.setScalar(1 / size);
    box.box.set(new THREE.Vector3(...lo.map((l, i) => (l - centre[i]) / size)), new THREE.Vector3(...hi.map((h, i) => (h - centre[i]) / size)));
  }
}
