"""A small stand-in for Agisoft Metashape's scripting module, for running zo7_prep.py in tests.

It offers exactly the names the script uses, with keyword-only signatures, so a misspelt call
or argument fails here as it would in Metashape. The geometry is a toy but not a shortcut: the
chunk's internal frame is a rotated, shifted and scaled copy of the projected one, so only a
placement that goes through crs.unproject and crs.localframe reads back right.

Behaviour is steered by the JSON file named in METASHAPE_STUB_CONFIG; every call of interest is
appended as one JSON line to METASHAPE_STUB_JOURNAL.
"""

import atexit
import json
import math
import os

_CONFIG = {}
if os.environ.get("METASHAPE_STUB_CONFIG"):
    with open(os.environ["METASHAPE_STUB_CONFIG"], encoding="utf-8") as _handle:
        _CONFIG = json.load(_handle)


def _journal(call, **details):
    path = os.environ.get("METASHAPE_STUB_JOURNAL")
    if path:
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(dict(call=call, **details), default=str) + "\n")


class _Names:
    """An enumeration: only the listed members exist."""

    def __init__(self, owner, *names):
        for name in names:
            setattr(self, name, owner + "." + name)


UndefinedLayout = "UndefinedLayout"
EulerAnglesOPK = "EulerAnglesOPK"
ReferenceFormat = _Names("ReferenceFormat", "ReferenceFormatCSV")
MaskingMode = _Names("MaskingMode", "MaskingModeFile")
MaskOperation = _Names("MaskOperation", "MaskOperationReplacement")
TrajectoryFormat = _Names("TrajectoryFormat", "TrajectoryFormatCSV")
PointCloudFormat = _Names("PointCloudFormat", "PointCloudFormatLAS")
DataSource = _Names("DataSource", "LaserScansData", "ModelData", "OrthomosaicData")
SurfaceType = _Names("SurfaceType", "Arbitrary")
FaceCount = _Names("FaceCount", "HighFaceCount")
Interpolation = _Names("Interpolation", "EnabledInterpolation")
BlendingMode = _Names("BlendingMode", "MosaicBlending")
RasterFormat = _Names("RasterFormat", "RasterFormatTiles")
ImageFormat = _Names("ImageFormat", "ImageFormatTIFF")


class _Settings:
    def __init__(self):
        self.log_path = _CONFIG.get("log_path", "")


class _App:
    def __init__(self):
        self.version = "2.1.2"
        self.settings = _Settings()


app = _App()


class Vector:
    def __init__(self, values):
        self.values = [float(v) for v in values]

    def __getitem__(self, i):
        return self.values[i]

    def __len__(self):
        return len(self.values)

    x = property(lambda self: self.values[0])
    y = property(lambda self: self.values[1])
    z = property(lambda self: self.values[2])


class Matrix:
    def __init__(self, rows):
        self.rows = [[float(v) for v in row] for row in rows]
        if any(len(row) != len(self.rows) for row in self.rows):
            raise ValueError("Matrix: not square")

    @staticmethod
    def Diag(values):
        n = len(values)
        return Matrix([[values[i] if i == j else 0.0 for j in range(n)] for i in range(n)])

    @staticmethod
    def Translation(vector):
        if len(vector) != 3:
            raise TypeError("Matrix.Translation takes a 3-vector")
        m = Matrix.Diag([1, 1, 1, 1])
        for i in range(3):
            m.rows[i][3] = vector[i]
        return m

    @staticmethod
    def Rotation(matrix):
        if len(matrix.rows) != 3:
            raise TypeError("Matrix.Rotation takes a 3x3 matrix")
        m = Matrix.Diag([1, 1, 1, 1])
        for i in range(3):
            for j in range(3):
                m.rows[i][j] = matrix.rows[i][j]
        return m

    def __mul__(self, other):
        if not isinstance(other, Matrix) or len(other.rows) != len(self.rows):
            raise TypeError("Matrix product of mismatched sizes")
        n = len(self.rows)
        return Matrix([[sum(self.rows[i][k] * other.rows[k][j] for k in range(n))
                        for j in range(n)] for i in range(n)])

    def inv(self):
        n = len(self.rows)
        a = [row[:] + [1.0 if i == j else 0.0 for j in range(n)] for i, row in enumerate(self.rows)]
        for c in range(n):
            p = max(range(c, n), key=lambda r: abs(a[r][c]))
            a[c], a[p] = a[p], a[c]
            pivot = a[c][c]
            a[c] = [v / pivot for v in a[c]]
            for r in range(n):
                if r != c:
                    f = a[r][c]
                    a[r] = [v - f * w for v, w in zip(a[r], a[c])]
        return Matrix([row[n:] for row in a])

    def mulp(self, vector):
        if len(self.rows) != 4 or len(vector) != 3:
            raise TypeError("mulp takes a 4x4 matrix and a 3-vector")
        p = list(vector.values) + [1.0]
        return Vector([sum(self.rows[i][k] * p[k] for k in range(4)) for i in range(3)])

    def rotation(self):
        if len(self.rows) != 4:
            raise TypeError("rotation() of a 4x4 matrix")
        return Matrix([self.rows[i][:3] for i in range(3)])


def _rx(a):
    c, s = math.cos(a), math.sin(a)
    return Matrix([[1, 0, 0], [0, c, -s], [0, s, c]])


def _ry(a):
    c, s = math.cos(a), math.sin(a)
    return Matrix([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def _rz(a):
    c, s = math.cos(a), math.sin(a)
    return Matrix([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def _wrap(deg):
    return (deg + 180.0) % 360.0 - 180.0


class _Utils:
    @staticmethod
    def opk2mat(opk):
        o, p, k = (math.radians(v) for v in opk.values)
        return _rx(o) * _ry(p) * _rz(k)

    @staticmethod
    def mat2opk(m):
        r = m.rows
        p = math.degrees(math.asin(max(-1.0, min(1.0, r[0][2]))))
        o = math.degrees(math.atan2(-r[1][2], r[2][2]))
        k = math.degrees(math.atan2(-r[0][1], r[0][0]))
        # Read back in [-180, 180), as an engine may: a kappa of 180 comes back as -180.
        return Vector([_wrap(o), _wrap(p), _wrap(k + _CONFIG.get("kappa_offset_deg", 0.0))])


utils = _Utils()

# The internal (geocentric) frame of the toy: x_int = Q (s x_grid) + shift.
_Q = _rz(0.7) * _rx(-0.4) * _ry(0.25)
_QT = Matrix([[_Q.rows[j][i] for j in range(3)] for i in range(3)])
_SHIFT = [-2.7e6, -4.3e6, 3.9e6]


def _apply(m, v):
    return [sum(m.rows[i][k] * v[k] for k in range(3)) for i in range(3)]


class CoordinateSystem:
    def __init__(self, wkt):
        if not isinstance(wkt, str) or "[" not in wkt:
            raise ValueError("CoordinateSystem: not a WKT")
        self.wkt = wkt
        start = wkt.index('"') + 1
        self.name = wkt[start:wkt.index('"', start)]
        unit = wkt.rsplit("UNIT[", 1)[1]
        self.unit_m = float(unit.split(",")[1].split("]")[0])

    def unproject(self, v):
        scaled = [c * self.unit_m for c in v.values]
        return Vector([a + b for a, b in zip(_apply(_Q, scaled), _SHIFT)])

    def project(self, v):
        local = _apply(_QT, [a - b for a, b in zip(v.values, _SHIFT)])
        offset = _CONFIG.get("project_offset", 0.0)
        return Vector([local[0] / self.unit_m + offset, local[1] / self.unit_m,
                       local[2] / self.unit_m])

    def localframe(self, v):
        m = Matrix.Rotation(_QT)
        t = _apply(_QT, v.values)
        for i in range(3):
            m.rows[i][3] = -t[i]
        return m


class OrthoProjection:
    Type = _Names("OrthoProjection.Type", "Planar")

    def __init__(self):
        self.crs = None
        self.type = None


class Calibration:
    def __init__(self):
        self.type = None
        self.width = self.height = 0
        self.f = self.cx = self.cy = 0.0
        self.k1 = self.k2 = self.k3 = self.k4 = 0.0


class Sensor:
    Type = _Names("Sensor.Type", "Fisheye", "Frame")

    def __init__(self, label=""):
        self.label = label
        self.type = None
        self.width = self.height = 0
        self.user_calib = None
        self.calibration = None
        if not _CONFIG.get("sensor_without_fixed"):
            self.fixed_calibration = False


class Image:
    def __init__(self):
        self.data = b""

    @classmethod
    def open(cls, path):
        image = cls()
        with open(path, "rb") as handle:
            image.data = handle.read()
        return image

    def __getitem__(self, xy):
        x, y = xy
        if not self.data:
            return (0,)
        return (self.data[(7 * x + 13 * y) % len(self.data)] & 1,)


class Mask:
    def __init__(self):
        self._image = None
        self.source = None

    def load(self, path):
        self._image = Image.open(path)
        self.source = path

    def image(self):
        return self._image


class _Photo:
    def __init__(self, path):
        self.path = path


class Camera:
    def __init__(self, path, sensor):
        self.photo = _Photo(path)
        self.label = os.path.splitext(os.path.basename(path))[0]
        self.sensor = sensor
        self.transform = None
        self.mask = None
        self.enabled = True
        self.reference = None

    @property
    def center(self):
        if self.transform is None:
            return None
        return Vector([self.transform.rows[i][3] for i in range(3)])


class _ChunkTransform:
    def __init__(self):
        self.matrix = None


class _Faces:
    def __init__(self, count):
        self.count = count

    def __len__(self):
        return self.count


class _Model:
    def __init__(self, faces):
        self.faces = _Faces(faces)


class _Orthomosaic:
    def __init__(self, resolution, width):
        self.left = 1000.0
        self.right = 1000.0 + resolution * width
        self.width = width


class Chunk:
    def __init__(self):
        self.label = ""
        self._crs = None
        self.euler_angles = None
        self.cameras = []
        self.sensors = []
        self.transform = _ChunkTransform()
        self.model = None
        self.orthomosaic = None

    @property
    def crs(self):
        return self._crs

    @crs.setter
    def crs(self, value):
        if not isinstance(value, CoordinateSystem):
            raise TypeError("chunk.crs takes a CoordinateSystem")
        self._crs = value

    def addPhotos(self, filenames, *, layout):
        _journal("addPhotos", count=len(filenames))
        default = Sensor("default")
        self.sensors.append(default)
        for path in filenames:
            if os.path.isfile(path):
                self.cameras.append(Camera(path, default))

    def addSensor(self):
        sensor = Sensor()
        self.sensors.append(sensor)
        return sensor

    def remove(self, items):
        for item in items:
            if item in self.sensors:
                self.sensors.remove(item)
            if item in self.cameras:
                self.cameras.remove(item)

    def importReference(self, *, path, format, columns, delimiter, skip_rows, crs, ignore_labels):
        if format != ReferenceFormat.ReferenceFormatCSV or columns != "nxyzabcXYZABC":
            raise ValueError("importReference: unexpected format or columns")
        # A row reaches the camera whose label is the row's name, with or without its
        # extension; a row that reaches none is dropped without a word, as the engine does.
        with open(path, encoding="utf-8", errors="surrogateescape") as handle:
            rows = [line.split(delimiter)[0] for line in handle.read().split("\n")[skip_rows:]
                    if line.strip()]
        labels = {camera.label for camera in self.cameras}
        matched = sum(1 for name in rows
                      if name in labels or os.path.splitext(name)[0] in labels)
        _journal("importReference", path=path, rows=len(rows), matched=matched)

    def generateMasks(self, *, path, masking_mode, mask_operation, cameras):
        if masking_mode != MaskingMode.MaskingModeFile:
            raise ValueError("generateMasks: unexpected masking mode")
        _journal("generateMasks", path=path, cameras=len(cameras))
        for camera in cameras:
            # {filename} is the photo's own file name without its extension, whatever the
            # camera's label says.
            resolved = path.replace("{filename}",
                                    os.path.splitext(os.path.basename(camera.photo.path))[0])
            if os.path.isfile(resolved):
                camera.mask = Mask()
                camera.mask.load(resolved)

    def importTrajectory(self, *, path, format, columns, delimiter, skip_rows, crs):
        with open(path, encoding="utf-8") as handle:
            first = handle.readline().rstrip("\n").split(delimiter)
        if len(columns) != len(first):
            raise RuntimeError("Expected %d columns, but row 1 has only %d"
                               % (len(columns), len(first)))
        _journal("importTrajectory", path=path, columns=columns)

    def importPointCloud(self, *, path, format, crs, is_laser_scan, calculate_normals):
        _journal("importPointCloud", path=path, is_laser_scan=is_laser_scan)

    def buildModel(self, *, source_data, surface_type, face_count, interpolation):
        if source_data != DataSource.LaserScansData:
            raise ValueError("buildModel: the stand-in builds from the laser scan only")
        self.model = _Model(_CONFIG.get("faces", 9000000))

    def decimateModel(self, *, face_count):
        self.model = _Model(face_count)

    def buildOrthomosaic(self, *, surface_data, blending_mode, fill_holes, projection,
                         resolution):
        # What every camera carries when the mosaic is built, so that two runs can be compared.
        _journal("buildOrthomosaic", surface_data=surface_data, resolution=resolution,
                 crs=projection.crs.name,
                 cameras=sorted(([camera.label, camera.sensor.label, camera.enabled,
                                  None if camera.mask is None else camera.mask.source]
                                 for camera in self.cameras), key=repr))
        # The engine writes through descriptor 1, underneath Python's sys.stdout.
        text = _CONFIG.get("console", "")
        if text:
            os.write(1, text.encode("utf-8"))
        built = resolution / projection.crs.unit_m * _CONFIG.get("ortho_factor", 1.0)
        self.orthomosaic = _Orthomosaic(built, 2000)

    def exportRaster(self, *, path, format, image_format, projection, resolution_x, resolution_y,
                     save_world, save_alpha, white_background, source_data):
        with open(path, "wb") as handle:
            handle.write(b"II*\x00")
        _journal("exportRaster", path=path, resolution_x=resolution_x)


_OPEN = []


class Document:
    def __init__(self):
        self.path = None
        self.read_only = bool(_CONFIG.get("read_only", False))
        self.chunks = []
        _OPEN.append(self)

    def addChunk(self):
        chunk = Chunk()
        self.chunks.append(chunk)
        return chunk

    @staticmethod
    def _files(path):
        return os.path.normpath(path[:-4] + ".files")

    def save(self, path):
        _journal("save", path=path)
        files = self._files(path)
        os.makedirs(files, exist_ok=True)
        with open(os.path.join(files, "project.zip"), "wb") as handle:
            handle.write(b"PK")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                         '<document version="2.0.0" path="{projectname}.files/project.zip"/>\n')
        if self.path is not None and self._files(self.path) != files:
            _unlock(self.path)
        open(os.path.join(files, "lock"), "w").close()
        self.path = path


def _unlock(path):
    try:
        os.remove(os.path.join(Document._files(path), "lock"))
    except OSError:
        pass


@atexit.register
def _close_documents():
    for document in _OPEN:
        if document.path is not None:
            _unlock(document.path)
